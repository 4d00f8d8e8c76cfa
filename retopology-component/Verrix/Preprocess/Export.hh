// The export macro of the preprocessing module's library (libVerrixPreprocess.so): built with hidden
// visibility and a version script, it exports only what carries this macro in namespace
// Verrix::Preprocess. The foundation copy inside it (progress, journal, errors) stays local, so it shares
// no symbol with the engine library's.
#pragma once

#define VERRIX_PREPROCESS_API __attribute__((visibility("default")))
