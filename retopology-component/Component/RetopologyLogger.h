// The plug-in's optional text log, switched on by RETOPOLOGY_LOG_FILE (the file's path). It receives the
// start and stop banners and every toolkit message. All four calls share one process-wide lock, so lines
// written from editor threads and from the user-interface thread never interleave; stamps are the C
// library's ctime form of the local time.
#pragma once

// First call in the process: reads the variable, opens the file (appending when it exists), writes the
// dashed start banner and installs the toolkit message sink. Every call: writes the "starting" line.
// True when that line was written.
bool InitializeLogger();

// Opens the file when it is closed. False before InitializeLogger (with a toolkit assertion report), with
// no path, or when opening fails ("Error opening log file: <path>" on standard output).
bool OpenLogFile();

// Writes the text, each line that begins here prefixed by "<stamp> : " (one stamp per call). False when no
// file is open or a write fails (the rest of the text is dropped); an empty text is true.
bool LogMessage(const char* text);

// Writes the "stopping" line and closes the file. False when the write fails, no file was open or the
// close fails.
bool ShutdownLogger();
