// Qt parts of the host SDK (libZendaSDKQt): the parameter-block panel base, the host's spin boxes and the
// translation loader. Everything here runs on the user-interface thread.
#pragma once

#include "ZendaSDK/ParamBlock.h"

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include <memory>

class QTranslator;

#define ZENDA_QT_API __attribute__((visibility("default")))

namespace ZendaSDK {

// A panel bound to a parameter block: every child whose object name is a parameter's name shows that
// parameter and writes it back (check boxes, checkable group boxes and tool buttons to bool parameters,
// QzendaSpinBox to int, QzendaDoubleSpinBox to float, combo boxes to int through the current item's data).
// A write from a control is one undo step. The panel follows the block: any change of the block (a script,
// an undo) refreshes the controls.
class ZENDA_QT_API QZendaParamBlockWidget : public QWidget {
public:
    explicit QZendaParamBlockWidget(QWidget* parent = nullptr);
    ~QZendaParamBlockWidget() override;
    // Binds the panel to the block of owner (null unbinds) and refreshes the controls. Call after the
    // children exist.
    void SetParamBlock(ReferenceMaker* owner, IParamBlock2* pb);
    IParamBlock2* GetParamBlock() const;
    // Shows the block's values in the bound controls.
    virtual void UpdateUI(TimeValue t);
    // Called after the owner and block were handed over (the derived panel's own refresh).
    virtual void SetParamBlockHook() {}

private:
    struct Binding;
    std::unique_ptr<Binding> d;
};

class ZENDA_QT_API QzendaSpinBox : public QSpinBox {
public:
    explicit QzendaSpinBox(QWidget* parent = nullptr);
};

class ZENDA_QT_API QzendaDoubleSpinBox : public QDoubleSpinBox {
public:
    explicit QzendaDoubleSpinBox(QWidget* parent = nullptr);
};

// Installs the translations of one context ("<context>_<language>.qm" in the compiled-in folder
// ":/__qzenda_translations") for the language pack the module selected (UseLanguagePackLocale), while it
// lives. Without a Qt application or without the file nothing is installed.
class ZENDA_QT_API QzendaTranslationLoader {
public:
    explicit QzendaTranslationLoader(const QString& context, QObject* parent = nullptr, void* hInstance = nullptr);
    ~QzendaTranslationLoader();
    // Whether a translation was found and installed.
    bool IsLoaded() const { return mInstalled; }
    // The file it looked for with the language given (e.g. "de-DE").
    static QString FileFor(const QString& context, const QString& language);

private:
    std::unique_ptr<QTranslator> mTranslator;
    bool mInstalled = false;
};

} // namespace ZendaSDK
