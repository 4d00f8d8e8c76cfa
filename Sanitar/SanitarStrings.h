// The plug-in's string table, its module handle, and the translation of its user texts.
#pragma once

#include <string>

class QString;

// The string of the table with that id, copied into one static buffer of 256 wide characters (each call
// overwrites it: copy the text at once). Null before the module handle is set, or for an unknown id.
const wchar_t* GetString(int id);

// The module's handle, set once when the library is loaded; null before.
void* ModuleInstance();
void SetModuleInstance(void* handle);

// A source text translated in a Qt context ("Sanitar", "SanitarRollup", "MeshCleanerRollup"); with n >= 0,
// "%n" is replaced by n with Qt's plural handling. Without a translator the source text is used.
QString TranslateText(const char* context, const char* text, int n = -1);
std::wstring TranslateWide(const char* context, const char* text, int n = -1);
