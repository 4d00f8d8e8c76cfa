// The plug-in boundary of retopology.so: the entry point, the six exports, and the objects built when the
// library loads. Those objects are namespace-scope objects of this one unit, so they are built in this
// order and destroyed in the reverse order at unload.
#include "RetopologyComponent.h"
#include "RetopologyStrings.h"

#include "RetopologyEngines/verrix_engine.hh"

#include <ZendaSDK/QZendaParamBlockWidget.h>

#include <dlfcn.h>

#include <mutex>

#define RETOPOLOGY_EXPORT extern "C" __attribute__((visibility("default")))

int qInitResources_RetopologyTranslations();
int qCleanupResources_RetopologyTranslations();

namespace {

// The entry point's work at load (the library's process attach): the host selects the language pack for
// the module, and the module handle (the image base) enables the string table. It runs before the objects
// below are built.
__attribute__((constructor(101))) void AttachModule()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&AttachModule), &info) && info.dli_fbase) {
        ZendaSDK::Util::UseLanguagePackLocale(info.dli_fbase);
        SetRetopologyModuleInstance(info.dli_fbase);
    }
}

// Registers the compiled-in translations (the folder ":/__qzenda_translations") while it lives.
struct TranslationResources {
    TranslationResources() { qInitResources_RetopologyTranslations(); }
    ~TranslationResources() { qCleanupResources_RetopologyTranslations(); }
};

// 1. The error message table is a constant of the messages' own unit; nothing here reads it at load.
// 2. The compiled-in translations.
TranslationResources gTranslations;
// 3. The script interface descriptor, then the block descriptor (descriptor 0 is made on their first use).
FPInterfaceDesc* const gInterfaceDesc = GetRetopologyInterfaceDesc();
ParamBlockDesc2* const gParamsDesc = GetRetopologyParamsDesc();
// 4. The translation loader of the panel's texts.
ZendaSDK::QzendaTranslationLoader gTranslationLoader(QStringLiteral("RetopologyComponent"), nullptr,
                                                     RetopologyModuleInstance());
// 5. The process-wide lock with which the Verrix15 engine adapter serialises its engine calls: built now, so
// it lives exactly as long as the library.
std::mutex& gEngineMutex = RTK::VerrixEngine::engine_mutex();

} // namespace

RETOPOLOGY_EXPORT const wchar_t* LibDescription() { return GetString(1); }
RETOPOLOGY_EXPORT int LibNumberClasses() { return 3; }
RETOPOLOGY_EXPORT ClassDesc* LibClassDesc(int i)
{
    switch (i) {
    case 0: return GetRetopologyComponentDesc();
    case 1: return GetComputeRetopologyHelperDesc();
    case 2: return GetResetMeshHelperDesc();
    default: return nullptr;
    }
}
RETOPOLOGY_EXPORT unsigned long LibVersion() { return 0x69784200; }
RETOPOLOGY_EXPORT int LibInitialize() { return 1; }
RETOPOLOGY_EXPORT int LibShutdown() { return 1; }
