// The program: start-up registration of the process-wide services, the server phase and
// the release of the services at the end.
#pragma once

#include <string>

#include "server/App.Server.h"  // the exit codes

// The process's unit initialisation, before InitApplication: marks the calling thread as
// the main thread and sets up the interface factories, plug-in lists, application info,
// folders, pixel units, image loaders and savers and the XML parser.
void InitializeUnits();
// Registers the process-wide services with the interface factory, in their fixed order;
// raises whatever a registration raises.
void InitApplication();
// The variable list with its variables (part of InitApplication).
void RegisterVariables();
// Appends the frame and mask categories to the toolbox (part of InitApplication).
void RegisterToolboxCategories();
// Registers the frame and mask preset localizers under their class keys (part of
// InitApplication).
void RegisterPresetLocalizers();
// The "DataDir" entry: the folder "data" beside the program folder's parent, as an
// absolute path, when it exists; otherwise "data" inside the program folder.
std::string DataDirFor(const std::string& ProgramFolder);
// The presets folder shipped with the program: "presets" in the program folder, else
// beside it, when it exists; otherwise ''.
std::string AppPresetsFolderFor(const std::string& ProgramFolder);
// Mounts the sub-folders of the presets folder at "app://presets/", those of
// "<presets>_src/books" at "app://presets/books/dev/" and of "<presets>_src/previewimages"
// at "app://presets/previewimages/dev/" (part of InitApplication).
void MountPresetFolders(const std::string& AppPresetsFolder);
// Mounts the user's document folder (the application info's) at "user/books" of the
// virtual files (part of InitApplication).
void MountUserBooks();
// Releases every registration of the interface factory.
void DoneApplication();

// The entry routine of plenwick-worker; returns the process's exit code.
int RunWorkerProgram(int argc, char** argv);

