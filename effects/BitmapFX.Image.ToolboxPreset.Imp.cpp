/*
 * Turns the picture files in the preset folders into toolbox presets under two subcategories.
 * LoadPresets drives the work: it creates the subcategories and has a loader, chosen by a virtual
 * method, fill them from the application, global and user folders, where an empty folder name
 * means nothing to load. The loader hands a creator object to its base class for making the
 * presets, a different one for the user folder. A preset later renders its thumbnail from its own
 * file, with a sample picture as the fallback.
 */
#include "effects/BitmapFX.Image.ToolboxPreset.Imp.h"

#include <algorithm>
#include <vector>

#include "effects/PicFormatsUnit.h"
#include "framework/DirManager.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "vfs/VFS.Tools.h"

namespace {

const std::string ImageUnitName = "BitmapFX.Image.ToolboxPreset.Imp";

// Changes only a to z, whatever the locale; the bytes of a UTF-8 umlaut pass through as they are.
std::string ToUpperAscii(std::string S) {
  for (char& c : S)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return S;
}

// An empty result means there is no folder: either no directory manager could be created or it
// gave no path for Root.
std::string DirOf(const char* Root) {
  IPtr<IDirManager> dirs;
  if (!GetInterfaceFactory()->TryCreateInterface(dirs, HInstance) || !dirs) return std::string();
  std::string root = dirs->GetDir(Root, HInstance);
  // Joining "Images" to an empty root would yield a path that no longer tests as empty, and
  // LoadFrom relies on that test.
  return root.empty() ? std::string() : TVFSTools::Join({root, "Images"});
}

// Makes a new Preset on each call, so one creator can serve a whole folder.
template <class Preset>
class TImagePresetCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override { return IPtr<IInterface>(ToIInterface(Make<Preset>().get())); }
};

// The creator itself also answers IUserToolboxPreset, so the user kind can be recognised before a
// preset is made.
class TUserImagePresetCreator : public TImagePresetCreator<TUserBitmapFXImageToolboxPreset>,
                                public IUserToolboxPreset {
 public:
  PWK_QUERY_INTERFACES(TImagePresetCreator<TUserBitmapFXImageToolboxPreset>, IUserToolboxPreset)
};

// The sample picture that stands in for a picture that does not load.
IPtr<IBitmap32> SamplePicture() {
  // A resource that raises or comes out empty gives way to an opaque green bitmap of 120 x 90, so
  // CreateThumbnail can use the result without a null test.
  IPtr<IBitmap32> b;
  try {
    LoadBitmap32FromResource(HInstance, "BitmapFXToolboxPreset_Object", "png", dmOpaque, b);
  } catch (...) {
    b = nullptr;
  }
  if (b && !b->Empty()) return b;
  GetInterfaceFactory()->CreateInterface(b, HInstance);
  b->SetSize(120, 90);
  b->Clear(0xFF00FF00u);
  return b;
}

}  // namespace

// Yields "BitmapFX.Image.ToolboxPreset.Imp.TBitmapFXImageToolboxPreset", to which the next two
// keys append "_App" and "_User".
std::string ImagePresetClassKey() { return ImageUnitName + "." + "TBitmapFXImageToolboxPreset"; }
std::string ImageAppPresetClassKey() { return ImagePresetClassKey() + "_App"; }
std::string ImageUserPresetClassKey() { return ImagePresetClassKey() + "_User"; }

// ---- The preset ------------------------------------------------------------------------

std::unique_ptr<TBitmapFXPresetDescriptor> TBitmapFXImageToolboxPreset::CreatePresetDescriptor() {
  auto d = std::make_unique<TBitmapFXPresetDescriptor>();
  d->SetFullName(GetFilename());
  return d;
}

std::string TBitmapFXImageToolboxPreset::GetClassKey() { return ImagePresetClassKey(); }
std::string TBitmapFXImageToolboxPreset::GetDropDescription() { return DefaultInstance().gettext("Bild"); }
std::string TBitmapFXImageToolboxPreset::GetDropDescriptionWithInsertPlaceholder() {
  return DefaultInstance().gettext("Bild %1");
}

bool TBitmapFXImageToolboxPreset::GetThumbnailFileName(std::string& FileName) {
  FileName = GetFilename();
  return !FileName.empty();
}

void TBitmapFXImageToolboxPreset::CreateThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap,
                                                  void* /*UserData*/) {
  Bitmap = nullptr;
  // A picture that raises while loading or fitting counts as failed, not as "not yet
  // made": asked again, it would only raise again.
  try {
    IPtr<IBitmap32> b;
    if (FVFSFile && IsLoadableFile(FVFSFile)) {
      TImageLoader loader;
      loader.SetVFSFile(FVFSFile);
      // Decoders that can scale while decoding need not deliver more than the thumbnail.
      if (Width > 0 && Height > 0) loader.SetDesiredSize(Width, Height);
      IPtr<IBitmap32> loaded = loader.LoadAsBitmap32();
      // An empty bitmap counts as not loaded and leaves b null for the fallback.
      if (loaded && !loaded->Empty()) b = loaded;
    }
    // Reached with b null when there is no file, its kind is not loadable or the loader returned
    // nothing usable.
    if (!b) b = SamplePicture();
    // These settings belong to the source bitmap, so they are made before it is handed to the
    // fitting call.
    b->SetStretchFilter(sfLanczos);
    b->SetDrawMode(dmBlend);
    b->SetCombineMode(cmMerge);
    CreateFittedBitmap(b, Width, Height, 0, false, true, Bitmap);
  } catch (...) {
    // Drops whatever the fitting had begun, so the caller gets null and not a half-made picture.
    Bitmap = nullptr;
  }
}

// ---- Subcategories ---------------------------------------------------------------------

std::string TBitmapFXImageApplicationPresetsSubCategory::GetText() { return DefaultInstance().gettext("Bilder"); }
std::string TBitmapFXImageUserPresetsSubCategory::GetText() { return DefaultInstance().gettext("Eigene Bilder"); }

// ---- Loaders ---------------------------------------------------------------------------

bool IsAcceptedPictureExtension(const std::string& Extension) {
  std::string ext = ToUpperAscii(Extension);
  // For "..jpg." the upper-cased text is "..JPG.", a is 2 and b is 4, which leaves "JPG"; a text
  // of dots alone has no such position and ends up empty, hence refused.
  size_t a = ext.find_first_not_of('.'), b = ext.find_last_not_of('.');
  ext = a == std::string::npos ? std::string() : ext.substr(a, b - a + 1);
  if (ext.empty()) return false;
  const std::vector<std::string>& accepted = GetAcceptedPictureExtensions();
  // The binary search finds an entry only while the registry's list is sorted in plain string
  // order.
  return std::binary_search(accepted.begin(), accepted.end(), ext);
}

// Goes by the extension alone and never opens the file, so a damaged picture still becomes a
// preset and its trouble shows only when the thumbnail is made.
bool TBitmapFXImageToolboxPresetLoader::AcceptsFile(const IPtr<IVFSFile>& File) {
  if (!File) return false;
  return IsAcceptedPictureExtension(TVFSTools::ExtractFileExt(File->GetVirtualURI()));
}

// The three folders differ only in the key given to DirOf; being virtual, they can be redirected
// by a derived loader.
std::string TBitmapFXImageToolboxPresetLoader::ApplicationPresetsFolder() { return DirOf("APP_BITMAPFX"); }
std::string TBitmapFXImageToolboxPresetLoader::GlobalPresetsFolder() { return DirOf("GLOBAL_BITMAPFX"); }
std::string TBitmapFXImageToolboxPresetLoader::UserPresetsFolder() { return DirOf("USER_BITMAPFX"); }

// Fixed virtual paths take the place of the directory manager's lookup here.
std::string TIPreviewImagePresetLoader::ApplicationPresetsFolder() {
  return TVFSTools::Join({"app://presets/", "previewimages"});
}
std::string TIPreviewImagePresetLoader::UserPresetsFolder() {
  return TVFSTools::Join({"app://user/presets/", "previewimages"});
}

void TBitmapFXImageToolboxPresetLoader::LoadFrom(const std::string& Dir, bool User, const IPtr<ITree>& Presets,
                                                 const IPtr<IToolboxSubCategory>& SubCategory) {
  // This is also how the preview loader skips global presets, as its GlobalPresetsFolder returns
  // an empty string.
  if (Dir.empty()) return;
  // The flag decides the class of the presets made from Dir: the user folder gets the one with
  // IUserToolboxPreset, the application and global folders the plain one.
  IPtr<ICreator> creator = User ? IPtr<ICreator>(Make<TUserImagePresetCreator>().get())
                                : IPtr<ICreator>(Make<TImagePresetCreator<TBitmapFXImageToolboxPreset>>().get());
  TToolBoxFilePresetLoader::LoadPresets(Dir, "*.*", Presets, creator, SubCategory, true, false, true, 0);
}

void TBitmapFXImageToolboxPresetLoader::LoadApplicationPresets(const IPtr<ITree>& Presets,
                                                               const IPtr<IToolboxSubCategory>& SubCategory,
                                                               const std::string& /*SubCatName*/) {
  LoadFrom(ApplicationPresetsFolder(), false, Presets, SubCategory);
}
void TBitmapFXImageToolboxPresetLoader::LoadGlobalPresets(const IPtr<ITree>& Presets,
                                                          const IPtr<IToolboxSubCategory>& SubCategory,
                                                          const std::string& /*SubCatName*/) {
  LoadFrom(GlobalPresetsFolder(), false, Presets, SubCategory);
}
void TBitmapFXImageToolboxPresetLoader::LoadUserPresets(const IPtr<ITree>& Presets,
                                                        const IPtr<IToolboxSubCategory>& SubCategory,
                                                        const std::string& /*SubCatName*/) {
  LoadFrom(UserPresetsFolder(), true, Presets, SubCategory);
}

// ---- Categories ------------------------------------------------------------------------

std::string TIBitmapFXImageToolboxCategory::GetText() { return DefaultInstance().gettext("Bilder"); }
std::string TIPreviewImageCategory::GetText() { return DefaultInstance().gettext("Vorschaubilder"); }

void TIBitmapFXImageToolboxCategory::LoadApplicationPresets(const IPtr<ITree>& Tree,
                                                            const IPtr<IToolboxSubCategory>& SubCategory) {
  // The loader is made for this one call and destroyed after it, so nothing kept in it carries
  // over to the next folder; the virtual PresetLoaderClass is what gives the preview category its
  // own folders.
  PresetLoaderClass()->LoadApplicationPresets(Tree, SubCategory, GetText());
}
void TIBitmapFXImageToolboxCategory::LoadGlobalPresets(const IPtr<ITree>& Tree,
                                                       const IPtr<IToolboxSubCategory>& SubCategory) {
  PresetLoaderClass()->LoadGlobalPresets(Tree, SubCategory, GetText());
}
void TIBitmapFXImageToolboxCategory::LoadUserPresets(const IPtr<ITree>& Tree,
                                                     const IPtr<IToolboxSubCategory>& SubCategory) {
  PresetLoaderClass()->LoadUserPresets(Tree, SubCategory, GetText());
}

void TIBitmapFXImageToolboxCategory::LoadPresets(const IPtr<ITree>& Tree) {
  IPtr<TBitmapFXImageApplicationPresetsSubCategory> app = Make<TBitmapFXImageApplicationPresetsSubCategory>();
  // In the tree before it gets children: a child list made while its item is held by the
  // tree reports its changes through the tree (and so to the category's broker).
  Tree->GetItems()->Add(IPtr<ITreeItem>(app.get()));
  IPtr<IToolboxSubCategory> appSub(app.get());
  // Application and global presets share one subcategory, which stays in the tree even if both
  // folders yield nothing.
  LoadApplicationPresets(Tree, appSub);
  LoadGlobalPresets(Tree, appSub);
  // Filled before it joins the tree, unlike the one above, so that it is added only when a user
  // picture was found; otherwise it is released unused.
  IPtr<TBitmapFXImageUserPresetsSubCategory> user = Make<TBitmapFXImageUserPresetsSubCategory>();
  LoadUserPresets(Tree, IPtr<IToolboxSubCategory>(user.get()));
  if (user->HasChildren() && user->GetItems()->Count() > 0) Tree->GetItems()->Add(IPtr<ITreeItem>(user.get()));
  // Sorting comes last, once both subcategories and their presets are in place.
  TBaseToolBoxPresetLoader::Sort(Tree);
}
