// The retopology plug-in's string table: our own English texts by id (1-8 names and categories, 101-144
// and 218/220 parameter captions, 201-221 prompt-line texts), and the module handle that enables it.
#pragma once

// The text with that id, copied into one static buffer of 256 wide characters (each call overwrites it:
// copy the text at once). Null before the module handle is set, or for an id the table does not hold.
// Texts that take values use the host's wide printf forms (%d, %ls, %.3f); the argument lists are noted
// beside each text in the table.
const wchar_t* GetString(int id);

// The library's handle, stored when the library is loaded; null before.
void* RetopologyModuleInstance();
void SetRetopologyModuleInstance(void* handle);
