// viewtool textc: a text control on a form, edited by an input script; the caller writes
// the form's pixels.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/startup/IEUIUnits.h"
#include "imaging/view/ietextc.h"
#include "platform/Clock.h"
#include "platform/InputDriver.h"
#include "tools/tool_usage.h"

using namespace PlatformUI;

// Lays a text control out on a form, replays an input script against it and hands the form's
// pixels back through the reference parameters, printing the final text, caret, selection and
// format count. Text and focus are set before the script runs, and the capture comes after the
// last messages are processed. Returns 0 when done, 1 for an unreadable script file, a script
// error or a failed capture, and 2 for wrong options.
int TextControlShot(int argc, char** argv, std::vector<uint32_t>& Pixels, int32_t& Width, int32_t& Height) {
  std::string text, script;
  int32_t w = 300, h = 120;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--text" && i + 1 < argc) {
      text = argv[++i];
    } else if (a == "--script" && i + 1 < argc) {
      std::ifstream f(argv[++i], std::ios::binary);
      if (!f) {
        std::cerr << "viewtool: cannot read " << argv[i] << "\n";
        return 1;
      }
      std::stringstream ss;
      ss << f.rdbuf();
      script = ss.str();
    } else if (a == "--size" && i + 2 < argc) {
      w = int(toolusage::IntArg("--size W", argv[i + 1], 2, 4000));
      h = int(toolusage::IntArg("--size H", argv[i + 2], 2, 4000));
      i += 2;
    } else {
      // A known option short of its values lands here too: a final "--size 300" has no H.
      return 2;
    }
  }
  InitTextMemoUnit();
  PlatformClock::UseVirtualClock(true, 1000);
  TForm form(nullptr);
  form.Name = "form";
  // Leaves a 10 pixel margin around the control: the default 300x120 gives a 320x140 form.
  form.SetBounds(0, 0, w + 20, h + 20);
  auto* memo = new IEViews::TIETextControl(&form);
  memo->Name = "memo";
  memo->DefaultFont().Name = "DejaVu Sans";
  memo->DefaultFont().Height = -20;
  memo->SetBounds(10, 10, w, h);
  memo->SetParent(&form);
  const std::u32string t32 = PlatformFonts::DecodeUtf8(text);
  std::u16string t16;
  // One UTF-16 unit per character: a code point above U+FFFF would need a surrogate pair, so it
  // becomes a single '?'.
  for (char32_t c : t32) t16.push_back(c <= 0xFFFF ? char16_t(c) : u'?');
  memo->SetText(t16);
  memo->Init();
  form.HandleNeeded();
  memo->SetFocus();
  ProcessMessages();
  try {
    TInputDriver d;
    d.RunScript(script, &form);
  } catch (const EScriptError& e) {
    std::cerr << "viewtool: script: " << e.what() << "\n";
    return 1;
  }
  ProcessMessages();
  if (!CaptureWindow(form.Handle(), Pixels, Width, Height)) {
    std::cerr << "viewtool: the form has no surface\n";
    return 1;
  }
  // Keeps the report's text on one ASCII line: a newline prints as backslash and n, any unit from
  // 0x80 up as '?'.
  std::string utf8;
  for (char16_t c : memo->Text()) {
    if (c == u'\n') utf8 += "\\n";
    else if (c < 0x80) utf8.push_back(char(c));
    else utf8 += "?";
  }
  std::cout << "text " << utf8 << "\ncaret " << memo->InsertPos() << " at " << memo->CaretX() << "," << memo->CaretY()
            << " height " << memo->CaretH() << "\nselection " << memo->SelStart() << " " << memo->SelStop()
            << "\nformats " << memo->TextFormat().size() << "\n";
  return 0;
}

