// Sanitar.so as the host sees it first: the exports and class descriptors, and the compiled-in
// translations of the six locales.
#include "Sanitar/MeshValidationResult.h"

#include <ZendaSDK/Objects.h>

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>

#include <gtest/gtest.h>

#include <dlfcn.h>

// Opens the built library at run time and looks up its six exported C functions by name, as a host
// would. The application object is made first and LibInitialize is called before the class
// descriptors are read; LibShutdown comes last, just before the library is closed. The translation
// checks read resource files compiled into the library, so they have to run while it is still
// open.
TEST(SanitarPlugin, ExportsTwoClassesAndTheSixTranslations)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive app.
    int argc = 1;
    char name[] = "sanitar_plugin_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // RTLD_NOW resolves all undefined symbols here, so a missing one fails with dlerror's text
    // instead of at a later call.
    void* lib = dlopen(SANITAR_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto number = reinterpret_cast<int (*)()>(dlsym(lib, "LibNumberClasses"));
    auto desc = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(lib, "LibClassDesc"));
    auto version = reinterpret_cast<unsigned long (*)()>(dlsym(lib, "LibVersion"));
    auto description = reinterpret_cast<const wchar_t* (*)()>(dlsym(lib, "LibDescription"));
    auto init = reinterpret_cast<int (*)()>(dlsym(lib, "LibInitialize"));
    auto shutdown = reinterpret_cast<int (*)()>(dlsym(lib, "LibShutdown"));
    ASSERT_TRUE(number && desc && version && description && init && shutdown);
    EXPECT_EQ(number(), 2);
    EXPECT_EQ(version(), 0x69784200ul);
    EXPECT_EQ(init(), 1);
    ASSERT_NE(description(), nullptr);
    ClassDesc* utility = desc(0);
    ASSERT_NE(utility, nullptr);
    EXPECT_EQ(utility->SuperClassID(), 0x1020u);
    EXPECT_EQ(utility->ClassID(), Class_ID(0x640df87d, 0xad99ba27));
    EXPECT_EQ(std::wstring(utility->InternalName()), L"Sanitar");
    EXPECT_EQ(std::wstring(utility->NonLocalizedClassName()), L"Sanitar");
    EXPECT_NE(utility->HInstance(), nullptr);
    ClassDesc* cleaner = desc(1);
    ASSERT_NE(cleaner, nullptr);
    EXPECT_EQ(cleaner->SuperClassID(), 0x810u);
    EXPECT_EQ(cleaner->ClassID(), Class_ID(0x61b36740, 0x0c5e4560));
    EXPECT_EQ(std::wstring(cleaner->NonLocalizedClassName()), L"Mesh Cleaner");
    EXPECT_EQ(std::wstring(cleaner->InternalName()), L"MeshCleaner");
    // The valid indices are 0 and 1; one past the end and a negative index must both give null.
    EXPECT_EQ(desc(2), nullptr);
    EXPECT_EQ(desc(-1), nullptr);

    // Without a translator, "%n" reads right.
    EXPECT_EQ(QCoreApplication::translate("Sanitar", "Mesh contains %n small face(s)!\n", nullptr, 3),
              QString("Mesh contains 3 small face(s)!\n"));
    for (const char* locale : {"ko-KR", "de-DE", "pt-BR", "zh-CN", "ja-JP", "fr-FR"}) {
        const QString file = QString(":/__qzenda_translations/Sanitar_%1.qm").arg(locale);
        ASSERT_TRUE(QFile::exists(file)) << locale;
        QTranslator tr;
        ASSERT_TRUE(tr.load(file)) << locale;
        for (const char* context : {"Sanitar", "SanitarRollup", "MeshCleanerRollup"}) {
            // QTranslator::translate returns an empty string for a text it lacks, while
            // QCoreApplication::translate falls back to the source text and would hide the gap.
            const char* text = std::string(context) == "Sanitar" ? "Failed to repair mesh\n" : "Form";
            EXPECT_FALSE(tr.translate(context, text).isEmpty()) << locale << " " << context;
        }
        // QTranslator only picks the plural form for 2 and leaves %n in it;
        // QCoreApplication::translate puts the number in, as the German checks below show.
        const QString plural = tr.translate("Sanitar", "Mesh contains %n small face(s)!\n", nullptr, 2);
        EXPECT_TRUE(plural.contains("%n")) << locale;
    }
    {
        QTranslator de;
        ASSERT_TRUE(de.load(":/__qzenda_translations/Sanitar_de-DE.qm"));
        QCoreApplication::installTranslator(&de);
        EXPECT_EQ(QCoreApplication::translate("Sanitar", "Mesh contains %n small face(s)!\n", nullptr, 1),
                  QString("Netz enthält 1 kleine Fläche!\n"));
        EXPECT_EQ(QCoreApplication::translate("Sanitar", "Mesh contains %n small face(s)!\n", nullptr, 4),
                  QString("Netz enthält 4 kleine Flächen!\n"));
        // Taken out before the translator goes out of scope and the library is closed.
        QCoreApplication::removeTranslator(&de);
    }
    EXPECT_EQ(shutdown(), 1);
    dlclose(lib);
}
