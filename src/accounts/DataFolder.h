// Where the program keeps its own files: the data folder (settings, accounts,
// address book), resolved once per process and created when missing.
#pragma once
#include <string>

namespace brevilo {

// Name shared by both front ends for the data folder and the settings file.
inline constexpr const char* kProgramName = "brevilo";

// The running program file (from /proc/self/exe); "" when unknown.
std::string ProgramFilePath();

// The default data folder: "brevilo.dat" beside the program file when that
// can be written, else the XDG data folder ($XDG_DATA_HOME/brevilo or
// ~/.local/share/brevilo). Nothing is created here.
std::string DefaultDataFolder();

// Sets the process's data folder (overrideDir when not empty, else the
// default) and creates it and its accounts folder with missing parents.
// False when the folder cannot be created; the path is set all the same.
bool InitDataFolder(const std::string& overrideDir = "");

// The current data folder, resolved on first use when InitDataFolder was not called.
std::string DataFolder();
// "<data folder>/Accounts".
std::string AccountsFolder();
// "<data folder>/brevilo.ini".
std::string SettingsFilePath();

// Path helpers.
std::string JoinPath(const std::string& folder, const std::string& name);
bool FileExists(const std::string& path);      // a regular file (or anything not a folder)
bool FolderExists(const std::string& path);
bool CreateFolders(const std::string& path);   // with missing parents; true when it exists afterwards

// The user's Documents folder (XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents).
std::string DocumentsFolder();
// The "Path" setting form of a store folder: "*" + rest when inside the Documents folder.
std::string EncodeStorePath(const std::string& path);
// Expands a leading "*" to the Documents folder; "" gives the Documents folder with a separator.
std::string DecodeStorePath(const std::string& value);

}  // namespace brevilo
