// The clipboard: an in-process store of named formats holding byte blocks, the same for
// every thread of the process (there is no desktop session to share it with). Opening
// takes the store for the calling thread until it closes it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Ole {
struct IDataObject;
}

namespace Platform {

inline constexpr uint32_t CF_DIB = 8;
inline constexpr uint32_t CF_ENHMETAFILE = 14;

// The identifier of a format registered by name (the same name, case-insensitively, always
// gives the same identifier, from 0xC000 up); 0 for an empty name.
uint32_t RegisterClipboardFormat(const std::string& Name);
// The identifier of a registered name, 0 when it is not registered.
uint32_t FindClipboardFormat(const std::string& Name);

// False when another thread holds the clipboard after Retries waits of 10 ms.
bool OpenClipboard(int32_t Retries = 10);
void CloseClipboard();
// Only between OpenClipboard and CloseClipboard (else they do nothing or answer empty).
void EmptyClipboard();
bool SetClipboardData(uint32_t Format, std::vector<uint8_t> Data);
bool IsClipboardFormatAvailable(uint32_t Format);
// Empty when the format is not present.
std::vector<uint8_t> GetClipboardData(uint32_t Format);
// The formats on the clipboard now, in increasing order: its blocks, or those a data object
// set on it offers among the predefined formats and the registered names. Needs no
// OpenClipboard.
std::vector<uint32_t> EnumClipboardFormats();

// A data object on the clipboard in place of its blocks (nil empties it): the formats it
// offers as memory blocks are available and read through it. Needs no OpenClipboard.
bool OleSetClipboard(Ole::IDataObject* DataObject);
// The clipboard as a data object (a counted reference): the one set, else one holding the
// blocks of the clipboard as memory blocks.
Ole::IDataObject* OleGetClipboard();

}  // namespace Platform
