// The plug-in boundary of Sanitar.so: the entry point, the six exports, and the objects built when the
// library loads. Those objects are namespace-scope objects of this one unit, so they are built in this
// order and destroyed in the reverse order at unload.
#include "Sanitar/MeshCleaner.h"
#include "Sanitar/MeshValidationResults.h"
#include "Sanitar/Sanitar.h"
#include "Sanitar/SanitarStaticInterface.h"
#include "Sanitar/SanitarStrings.h"

#include <ZendaSDK/QZendaParamBlockWidget.h>

#include <QtCore/qglobal.h>

#include <dlfcn.h>

#define SANITAR_EXPORT extern "C" __attribute__((visibility("default")))

int qInitResources_SanitarTranslations();
int qCleanupResources_SanitarTranslations();

namespace {

// The entry point's work at load (the library's process attach): the module handle is the image base,
// and the host selects the language pack for it. It runs before the objects below are built.
__attribute__((constructor(101))) void AttachModule()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&AttachModule), &info) && info.dli_fbase) {
        ZendaSDK::Util::UseLanguagePackLocale(info.dli_fbase);
        SetModuleInstance(info.dli_fbase);
    }
}

// Registers the compiled-in translations (the folder ":/__qzenda_translations") while it lives.
struct TranslationResources {
    TranslationResources() { qInitResources_SanitarTranslations(); }
    ~TranslationResources() { qCleanupResources_SanitarTranslations(); }
};

// 1. The results interface's descriptor with its enumeration.
FPInterfaceDesc* const gResultsDesc = GetMeshValidationResultsDesc();
// 2. The pick item, without an owner.
MeshNodePickItem* const gPickItem = &ThePickItem();
// 3. The script interface's validation state, empty.
ValidationState gScriptState;
// 4. The utility's class descriptor.
SanitarClassDesc gSanitarDesc;
// 5. The compiled-in translations.
TranslationResources gTranslations;
// 6. The script interface "SanitarUtility".
SanitarStaticInterface gStaticInterface(gScriptState);
// 7. The translation loader of this plug-in's texts.
ZendaSDK::QzendaTranslationLoader gTranslationLoader(QStringLiteral("Sanitar"), nullptr, ModuleInstance());
// 8. The "Mesh Cleaner" block and interface descriptors (the class descriptor is made on their first use).
ParamBlockDesc2* const gCleanerParams = GetMeshCleanerParamsDesc();
FPInterfaceDesc* const gCleanerInterface = GetMeshCleanerInterfaceDesc();

} // namespace

ValidationState& ScriptValidationState() { return gScriptState; }

SANITAR_EXPORT const wchar_t* LibDescription() { return GetString(1); }
SANITAR_EXPORT int LibNumberClasses() { return 2; }
SANITAR_EXPORT ClassDesc* LibClassDesc(int i)
{
    switch (i) {
    case 0: return &gSanitarDesc;
    case 1: return GetMeshCleanerDesc();
    default: return nullptr;
    }
}
SANITAR_EXPORT unsigned long LibVersion() { return 0x69784200; }
SANITAR_EXPORT int LibInitialize() { return 1; }
SANITAR_EXPORT int LibShutdown() { return 1; }
