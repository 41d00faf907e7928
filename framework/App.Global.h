// Routines and globals shared by the worker tasks: the product's temporary data folder
// "dn_pwk", the process store "proc" in it with one folder per recipe key and process
// id, the cross-process lock "dn_pwk_fslock" around work in those folders, and the root
// URI of the shipped books.
//
// Names that come from a request (recipe sources, process ids) never leave the process
// store: each becomes one folder step, so a name that is empty, "." or "..", or holds a
// '\' or a NUL byte is refused with EArgumentException before any path is formed; two
// dots inside a name ("Summer..2024.pwk") are an ordinary name. ('/' and ':' in a recipe
// key are replaced by '_', as the store has always named its folders; a name inside a
// folder of the store may not hold a '/'.)
#pragma once

#include <string>
#include <string_view>

#include "framework/SysUtils.h"

// The root of the books shipped with the program: the presets root followed by "Books/".
extern const std::string ShippedBooksURI;

// <TEMP>/dn_pwk/, created when missing, from the ITempDir service of the interface
// factory (which raises when none is registered).
std::string GetProductTempDir();
// <TEMP>/dn_pwk/proc (no trailing delimiter; not created).
std::string GetProcessRootDir();
// Every "/" and every ":" replaced by "_".
std::string EscapeProcessID(const std::string& ProcessID);
// Whether the escaped name stays one folder inside the process store: not empty, not "."
// or "..", no '\' and no NUL byte.
bool IsSafeProcessID(std::string_view ProcessID);
// <TEMP>/dn_pwk/proc/<EscapeProcessID(ProcessID)> (not created). Raises
// EArgumentException for a name that IsSafeProcessID refuses.
std::string GetProcessDir(const std::string& ProcessID);
// Whether a name can stand for one entry of a folder of the store: IsSafeProcessID and
// no '/'. Callers that join request-given names below a process folder check them so.
bool IsSafeProcessFileName(std::string_view FileName);
// GetProcessDir(ProcessID) joined with FileName. Raises EArgumentException for a
// FileName that IsSafeProcessFileName refuses.
std::string GetProcessFile(const std::string& ProcessID, const std::string& FileName);

// Acquire and release the cross-process lock "dn_pwk_fslock". Ownership is per thread
// and recursive: a thread may lock again and unlocks as often. A failure raises EOSError;
// so does an unlock by a thread that does not own the lock.
void LockFileSystem();
void UnlockFileSystem();
