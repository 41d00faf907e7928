// The localizers of the toolbox presets (frames, images, masks, recipes), the template
// writer and the localize mode.
//
// Template files are UTF-8 without a byte-order mark, lines ending in CR LF: a header
// block, then one block per message id in byte order: its translator comments, the
// msgid line(s), an empty msgstr and an empty line. Ids are written as PO text requires
// (backslash, double quote, tab and control characters escaped); every other byte stays
// as it is. Comment-file text becomes "#. " comment lines, so every template is a valid
// PO file. Rewriting an existing template replaces it with this run's entries and keeps
// only its POT-Creation-Date.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/InterfaceImp.h"
#include "vfs/svc_Localizer.h"

namespace LocalizerConsts {
inline constexpr const char* RightsNotice = "Copyright (C) Dorneval. All rights reserved.";
inline constexpr const char* ContactAddress = "support@dorneval.com";
}  // namespace LocalizerConsts

using TPODictionary = std::map<std::string, std::string>;

class TsvcLocalizer : public TCreateableObject, public IsvcLocalizer {
 public:
  PWK_QUERY_INTERFACES(TCreateableObject, IsvcLocalizer)
  TsvcLocalizer() { LoadDictionary(); }
  virtual void LoadDictionary() { FDictionaryLoaded = true; }
  std::string Translate(const IPtr<IInterface>&, const std::string&, const std::string&) override { return {}; }
  void Translate(const IPtr<IInterface>&) override {}
  void AddEntry(const IPtr<IInterface>&, const std::string&, const std::string&) override {}
  void AddDefaultEntries(const IPtr<IInterface>&) override {}

 protected:
  bool FDictionaryLoaded = false;
};

class TsvcFileBasedLocalizer : public TsvcLocalizer, public IsvcFileBasedLocalizer {
 public:
  PWK_QUERY_INTERFACES(TsvcLocalizer, IsvcFileBasedLocalizer)
  std::string Translate(const IPtr<IInterface>&, const std::string&, const std::string& Default) override {
    return Default;
  }
  using TsvcLocalizer::Translate;
  void AddEntry(const IPtr<IInterface>&, const std::string&, const std::string&) override {}

  // GetDomainName + ".pot", or "default.pot" for an empty domain name.
  std::string GetDefaultFileName() override;
  // "locale" below the folder "HomeDir".
  virtual std::string GetDefaultDirectory();
  virtual std::string GetDictionaryName() { return {}; }
  virtual std::string GetDomainName() { return {}; }
  // The comment file's text (through the virtual file system), trimmed, each CR LF a
  // blank; '' when it cannot be read.
  std::string ReadCommentFile(const std::string& AbsoluteFilename) override;
  // The file an item comes from, for the comments.
  virtual std::string GetSourceReference(const IPtr<IInterface>& Item, const std::string& DirKey);
  // Writes the template; raises when the file cannot be written. The dictionary is empty
  // afterwards.
  void SaveToFile(const std::string& FileName) override;

  const TPODictionary& Dictionary() const { return FDictionary; }
  TPODictionary& Dictionary() { return FDictionary; }

 protected:
  TPODictionary FDictionary;
  bool FModified = false;
};

class TsvcBitmapFXToolboxPresetLocalizer : public TsvcFileBasedLocalizer {
 public:
  void Translate(const IPtr<IInterface>& Item) override;
  using TsvcFileBasedLocalizer::Translate;
  void AddDefaultEntries(const IPtr<IInterface>& Item) override;
};

class TsvcBitmapFXFrameToolboxPresetLocalizer : public TsvcBitmapFXToolboxPresetLocalizer {
 public:
  std::string GetDictionaryName() override { return "BitmapFX frames"; }
  std::string GetDomainName() override { return "BitmapFXFrames"; }
};

class TsvcBitmapFXImageToolboxPresetLocalizer : public TsvcBitmapFXToolboxPresetLocalizer {
 public:
  std::string GetDictionaryName() override { return "BitmapFX images"; }
  std::string GetDomainName() override { return "BitmapFXImages"; }
};

class TsvcBitmapFXMaskToolboxPresetLocalizer : public TsvcBitmapFXToolboxPresetLocalizer {
 public:
  std::string GetDictionaryName() override { return "BitmapFX masks"; }
  std::string GetDomainName() override { return "BitmapFXMasks"; }
};

class TsvcRecipePresetLocalizer : public TsvcFileBasedLocalizer {
 public:
  void Translate(const IPtr<IInterface>&) override {}
  using TsvcFileBasedLocalizer::Translate;
  void AddDefaultEntries(const IPtr<IInterface>& Item) override;
  std::string GetDictionaryName() override { return "Plenwick recipes"; }
  std::string GetDomainName() override { return "Recipes"; }
};

// The id as PO text writes it: backslash, double quote, tab and control characters
// escaped; CR LF kept for the line layout of the template.
std::string EscapePOText(const std::string& Text);
// Collects MsgId with a comment line (nothing for an empty id or a nil dictionary).
void AddPOEntry(const std::string& MsgId, const std::string& Comment, TPODictionary* Dictionary);
// The entry blocks (the dictionary is emptied) and the header.
std::string BuildPOEntries(TPODictionary& Dictionary);
std::string WritePOHeader(const std::string& DictionaryName, const std::string& CreationDate,
                          const std::string& RevisionDate);
// The POT-Creation-Date of an existing template ('' when none).
std::string ReadExistingTemplate(const std::string& FileName);
void WritePOTemplate(TPODictionary& Dictionary, const std::string& FileName, const std::string& DictionaryName);

// The localize mode: every preset of every toolbox category is handed to its localizer
// (found through the service factory by the item's class key), then each file-based
// localizer writes its template into Dir. A template that cannot be written prints its
// message as one line and the next one is written.
void DumpLocalizations(const std::string& Dir);
