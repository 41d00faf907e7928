// The names of registered clipboard formats: one identifier per name from 0xC000 up, names
// compared without regard to case, the same for every thread of the process. The process
// clipboard and the data-transfer formats take their identifiers from here.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// The identifier of the name, registered on first use; 0 for an empty name or when the
// 16 thousand identifiers are used up.
uint16_t RegisterClipboardFormatName(const std::string& Name);
// The identifier of a name already registered, 0 otherwise.
uint16_t FindClipboardFormatName(const std::string& Name);
// The name as first registered; empty for an identifier without a registered name
// (predefined formats included).
std::string GetClipboardFormatName(uint32_t Format);
// The predefined formats by their well-known names ("CF_HDROP" is 15), case ignored; 0 for
// any other name. These formats have no registered name: registering "CF_HDROP" makes a
// new format that no data object offers.
uint16_t PredefinedClipboardFormat(const std::string& Name);
// The well-known name of a predefined format ("CF_HDROP" for 15); empty for other ids.
std::string PredefinedClipboardFormatName(uint32_t Format);
// A format as scripts and tools name one: a decimal id, a predefined format's name, or else
// a registered name (registered on first use).
uint16_t ClipboardFormatByName(const std::string& Name);

}  // namespace Platform
