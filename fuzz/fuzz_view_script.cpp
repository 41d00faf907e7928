// Input scripts: any text replays on a form or is refused with the number of its bad line;
// no event, size or clock step breaks the windows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/InputDriver.h"

namespace fuzz_view_script {

using namespace PlatformUI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlatformClock::UseVirtualClock(true);
  TForm form(nullptr);
  form.Name = "form";
  form.SetBounds(0, 0, 120, 90);
  auto* view = new TCustomControl(&form);
  view->Name = "view";
  view->SetBounds(5, 5, 60, 40);
  view->SetParent(&form);
  auto* image = new TImage(&form);
  image->Name = "image";
  image->SetBounds(70, 5, 30, 30);
  image->SetParent(&form);
  auto* timer = new TTimer(&form);
  timer->SetInterval(15);
  timer->SetOnTimer([view](TComponent*) { view->Invalidate(); });
  form.HandleNeeded();
  try {
    TInputDriver d;
    d.RunScript(std::string_view(reinterpret_cast<const char*>(data), size), &form);
  } catch (const EScriptError&) {
  }
  ResetInputState();
  return 0;
}

}  // namespace fuzz_view_script
