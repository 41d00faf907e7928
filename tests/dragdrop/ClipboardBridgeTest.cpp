// The process clipboard and data objects: format ids shared with drag and drop, a data
// object set on the clipboard serves its blocks, and the blocks come back as a data object.
#include <gtest/gtest.h>

#include "dragdrop/DragDropFormats.h"
#include "platform/Clipboard.h"
#include "tests/dragdrop/DragDropTestSupport.h"

namespace clipboard_bridge_test {

namespace {

TEST(ClipboardBridge, IdsAndDataObjectsAreSharedWithDragAndDrop) {
  const uint32_t id = Platform::RegisterClipboardFormat("Preferred DropEffect");
  EXPECT_EQ(id, Platform::RegisterClipboardFormatName("PREFERRED DROPEFFECT"));
  EXPECT_EQ(Platform::FindClipboardFormat("preferred dropeffect"), id);

  auto data = ddtest::NewDataObject();
  ASSERT_TRUE(SetDataObjectDWORD(data.get(), "Preferred DropEffect", 2, false));
  ASSERT_TRUE(Platform::OleSetClipboard(data.get()));
  ASSERT_TRUE(Platform::OpenClipboard());
  EXPECT_TRUE(Platform::IsClipboardFormatAvailable(id));
  EXPECT_EQ(Platform::GetClipboardData(id), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_FALSE(Platform::IsClipboardFormatAvailable(Platform::RegisterClipboardFormat("dd-absent")));
  Platform::EmptyClipboard();
  EXPECT_FALSE(Platform::IsClipboardFormatAvailable(id));
  ASSERT_TRUE(Platform::SetClipboardData(id, {5, 0, 0, 0}));
  Platform::CloseClipboard();

  Ole::ComPtr<Ole::IDataObject> back = Ole::ComPtr<Ole::IDataObject>::Attach(Platform::OleGetClipboard());
  ASSERT_TRUE(back);
  EXPECT_EQ(GetDataObjectDWORD(back.get(), "Preferred DropEffect"), 5u);
  ASSERT_TRUE(Platform::OpenClipboard());
  Platform::EmptyClipboard();
  Platform::CloseClipboard();
}

}  // namespace

}  // namespace clipboard_bridge_test
