// retopology.so as the host sees it first: the exports and the three class descriptors, and the compiled-in
// translations of the six locales.
#include "TranslationSources.h"

#include <ZendaSDK/FunctionPublishing.h>
#include <ZendaSDK/Objects.h>

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

TEST(RetopologyPlugin, ExportsThreeClassesAndTheSixTranslations)
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so they
    // are locals declared ahead of it and outlive it.
    int argc = 1;
    char name[] = "retopology_plugin_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // RTLD_NOW resolves all function symbols at once, so an unresolved one fails here with
    // dlerror's text and not in some later call. RTLD_LOCAL keeps the plugin's symbols from
    // serving other libraries.
    void* lib = dlopen(RETOPOLOGY_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto number = reinterpret_cast<int (*)()>(dlsym(lib, "LibNumberClasses"));
    auto desc = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(lib, "LibClassDesc"));
    auto version = reinterpret_cast<unsigned long (*)()>(dlsym(lib, "LibVersion"));
    auto description = reinterpret_cast<const wchar_t* (*)()>(dlsym(lib, "LibDescription"));
    auto init = reinterpret_cast<int (*)()>(dlsym(lib, "LibInitialize"));
    auto shutdown = reinterpret_cast<int (*)()>(dlsym(lib, "LibShutdown"));
    // All six pointers are checked before the first call, since dlsym returns null for a name it
    // doesn't find.
    ASSERT_TRUE(number && desc && version && description && init && shutdown);
    EXPECT_EQ(dlsym(lib, "GetString"), nullptr) << "only the six entries are exported";
    EXPECT_EQ(number(), 3);
    EXPECT_EQ(version(), 0x69784200ul);
    EXPECT_EQ(init(), 1);
    ASSERT_NE(description(), nullptr);
    EXPECT_FALSE(std::wstring(description()).empty());

    struct Expect {
        SClass_ID super;
        Class_ID id;
        const wchar_t* name;
        int isPublic;
    };
    // The position in this table is the index passed to LibClassDesc, so reordering the classes in
    // the plugin breaks the test even if their ids stay the same.
    const Expect expected[3] = {
        {0x810, Class_ID(0x71d938ca, 0x90d1dca3), L"RetopologyComponent", 1},
        {0x200, Class_ID(0x53b110ac, 0x72b3bee5), L"ComputeRetopologyHelper", 0},
        {0x200, Class_ID(0x62c029bb, 0x81c2cdf4), L"ResetMeshHelper", 0},
    };
    for (int i = 0; i < 3; ++i) {
        ClassDesc* d = desc(i);
        ASSERT_NE(d, nullptr) << i;
        // Asking twice must give the same pointer, so a descriptor made anew for each call would
        // fail.
        EXPECT_EQ(d, desc(i)) << "one descriptor per class";
        EXPECT_EQ(d->SuperClassID(), expected[i].super) << i;
        EXPECT_EQ(d->ClassID(), expected[i].id) << i;
        EXPECT_EQ(std::wstring(d->InternalName()), expected[i].name) << i;
        EXPECT_EQ(d->IsPublic(), expected[i].isPublic) << i;
        EXPECT_NE(d->HInstance(), nullptr) << i;
        // Only its presence is checked. The fixed text is compared through NonLocalizedClassName
        // below.
        ASSERT_NE(d->ClassName(), nullptr) << i;
    }
    EXPECT_EQ(std::wstring(desc(0)->NonLocalizedClassName()), L"Retopology");
    EXPECT_NE(std::wstring(desc(0)->Category()), L"");
    EXPECT_EQ(std::wstring(desc(1)->Category()), L"");
    // 3 is the first index past the end and -1 the one before the start. Both must give null and
    // not a neighbouring descriptor.
    EXPECT_EQ(desc(3), nullptr);
    EXPECT_EQ(desc(-1), nullptr);

    // The block and the script interface hang on descriptor 0.
    auto* d2 = dynamic_cast<ClassDesc2*>(desc(0));
    // The cast gives null if descriptor 0 is not a ClassDesc2, and everything below goes through
    // this pointer.
    ASSERT_NE(d2, nullptr);
    ASSERT_EQ(d2->NumParamBlockDescs(), 1);
    ParamBlockDesc2* pbd = d2->GetParamBlockDesc(0);
    EXPECT_EQ(pbd->int_name, L"retopologyParams");
    EXPECT_EQ(pbd->flags, 0x602);
    EXPECT_EQ(pbd->version, 2);
    // Adding or removing a parameter changes this count, and the loop below then holds each one to
    // the same flags value.
    EXPECT_EQ(pbd->Count(), 46);
    for (int i = 0; i < pbd->Count(); ++i)
        EXPECT_EQ(pbd->Def(i).flags, 0x20) << i;
    FPInterfaceDesc* fp = d2->GetInterface(L"retopologyInterface");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->GetID(), Interface_ID(0x59f116ec, 0x78f3bac5));
    EXPECT_EQ(fp->flags, 2);
    // Asserted because the next lines index functions[1], as the params size is asserted ahead of
    // the loop over them.
    ASSERT_EQ(fp->functions.size(), 3u);
    EXPECT_EQ(fp->functions[1].internal_name, L"ComputeRetopologyWithInfo");
    ASSERT_EQ(fp->functions[1].params.size(), 3u);
    for (const FPFunctionDef& f : fp->functions)
        EXPECT_EQ(f.result_type, 46);
    for (const FPParamDef& p : fp->functions[1].params)
        EXPECT_EQ(p.type, 4097);

    // The ":/" prefix names a Qt resource, so what is read here is compiled in and doesn't depend
    // on files beside the plugin. The lookup goes straight to the translator, which returns an
    // empty string for a text it doesn't have.
    for (const char* locale : {"pt-BR", "fr-FR", "de-DE", "ko-KR", "ja-JP", "zh-CN"}) {
        const QString file = QString(":/__qzenda_translations/RetopologyComponent_%1.qm").arg(locale);
        ASSERT_TRUE(QFile::exists(file)) << locale;
        QTranslator tr;
        ASSERT_TRUE(tr.load(file)) << locale;
        for (const char* text : {"Compute", "Target Size", "Retopology Mesh"})
            EXPECT_FALSE(tr.translate("RetopologyComponentRollout", text).isEmpty()) << locale << " " << text;
        // Every text of the locale's translation file, tooltips included, has its translation compiled in (an
        // unfinished one would be left out, and the English text would show).
        const QStringList sources =
            retopologytest::TranslationSources(QString(RETOPOLOGY_TS_DIR "/RetopologyComponent_%1.ts").arg(locale));
        // A text added to or taken out of the translation files changes this number for all six
        // locales. The exact count also keeps the loop below from passing on a short or empty
        // list.
        EXPECT_EQ(sources.size(), 86) << locale;
        for (const QString& text : sources)
            EXPECT_FALSE(tr.translate("RetopologyComponentRollout", text.toUtf8().constData()).isEmpty())
                << locale << " " << text.toStdString();
    }
    {
        // This time the text goes through the application, as it does for a real panel. Installing
        // doesn't hand over ownership, so the translator is removed again before it goes out of
        // scope.
        QTranslator de;
        ASSERT_TRUE(de.load(":/__qzenda_translations/RetopologyComponent_de-DE.qm"));
        QCoreApplication::installTranslator(&de);
        EXPECT_EQ(QCoreApplication::translate("RetopologyComponentRollout", "Face Count"), QString("Flächenanzahl"));
        QCoreApplication::removeTranslator(&de);
    }
    // Shutdown has to run while the library is still mapped. After dlclose the function pointers
    // and descriptors taken from it must not be used.
    EXPECT_EQ(shutdown(), 1);
    dlclose(lib);
}
