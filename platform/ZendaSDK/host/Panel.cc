// The host program's modifier panel.
#include "Panel.h"

#include "ZendaSDK/HostServices.h"
#include "ZendaSDK/ParamBlock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <charconv>
#include <cstdlib>

namespace ZendaHost {
namespace {

// Drives a plug-in's Qt panel without a user: controls are found by object name, set from text and
// read back as text. Panel::Open makes sure of an application, begins the edit session on the
// modifier and then on the class descriptor, and asks the descriptor for the widget; the
// destructor ends the session in reverse order. The control methods of Panel hand their widget to
// free functions that work on any widget tree. A failure comes back as false or null with its
// reason in error.
QApplication* application()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    // The host program has no windows of its own: without a chosen platform it renders offscreen.
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // like the application itself.
    static int argc = 1;
    static char name[] = "zenda-host";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return &app;
}

template <class T>
bool parseNumber(const std::string& text, T& v)
{
    // The whole text must be a number: "12" gives 12, while "12mm" stops at the m and is refused,
    // as are an empty text, a value out of range and "1.5" for an int.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && p == text.data() + text.size();
}

std::string fmt(double v)
{
    // Without a precision to_chars writes the shortest text that reads back as the same double
    // (0.1 gives "0.1"), at most 24 characters.
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string("nan");
}

QWidget* findControl(QWidget* root, const std::string& name, std::string& error)
{
    // findChild looks only below root, so root's own name is compared first.
    QWidget* w = root->objectName() == QString::fromStdString(name) ? root
                                                                     : root->findChild<QWidget*>(QString::fromStdString(name));
    if (!w)
        error = "the panel has no control " + name;
    return w;
}

std::string controlValue(QWidget* w)
{
    std::string v;
    if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) {
        v = fmt(s->value());
    } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
        v = std::to_string(s->value());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Both the text and the data are shown, as SetWidgetControl takes either: an item "High"
        // with data 2 reads "High (2)".
        v = c->currentText().toStdString() + " (" + c->currentData().toString().toStdString() + ")";
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        v = g->isChecked() ? "true" : "false";
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // A button that cannot be checked has no value, so a push button reads as button "Apply"
        // and a checkable one as true "Apply". Check boxes and radio buttons are not QPushButtons
        // and show no text.
        v = b->isCheckable() ? (b->isChecked() ? "true" : "false") : "button";
        if (qobject_cast<QPushButton*>(w))
            v += " \"" + b->text().toStdString() + '"';
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
        v = std::to_string(bar->value());
    } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
        // Line ends become a backslash and an n, which keeps the result on one line.
        v = '"' + t->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\\n")).toStdString() + '"';
    } else if (auto* l = qobject_cast<QLineEdit*>(w)) {
        v = '"' + l->text().toStdString() + '"';
    } else {
        v = "?";
    }
    // Only what the panel did to the control itself (not what it inherits from a switched-off parent).
    if (w->testAttribute(Qt::WA_ForceDisabled))
        v += " (disabled)";
    // A child widget is in the hidden state until it is first shown, so that state alone proves
    // nothing; the explicit flag tells that show or hide was called on the widget itself.
    if (w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden))
        v += " (hidden)";
    return v;
}

} // namespace

void EnsureApplication() { application(); }

// The descriptor and the modifier are borrowed and must outlive the panel, whose destructor calls
// both. The widget belongs to the panel.
struct Panel::Impl {
    ClassDesc2* cd = nullptr;
    Modifier* mod = nullptr;
    QWidget* widget = nullptr;

    QWidget* find(const std::string& name, std::string& error) const { return findControl(widget, name, error); }
};

std::unique_ptr<Panel> Panel::Open(ClassDesc2* cd, Modifier* mod, std::string& error)
{
    IParamBlock2* pb = mod->NumParamBlocks() > 0 ? mod->GetParamBlock(0) : nullptr;
    if (!cd || !pb) {
        error = "the modifier has no parameter block";
        return nullptr;
    }
    // Qt needs an application before any widget is made, so this precedes the calls into the
    // plug-in.
    application();
    IObjParam* ip = GetCOREObjParam();
    mod->BeginEditParams(ip, 0, nullptr);
    cd->BeginEditParams(ip, mod, 0, nullptr);
    WStr title;
    QWidget* w = cd->CreateQtWidget(*mod, *pb, 0, title);
    if (!w) {
        // The session has begun but no Panel exists yet to end it, so it is ended here in the
        // destructor's order.
        cd->EndEditParams(ip, mod, 0, nullptr);
        mod->EndEditParams(ip, 0, nullptr);
        error = "the class has no Qt panel";
        return nullptr;
    }
    std::unique_ptr<Panel> p(new Panel);
    p->d = std::make_unique<Impl>();
    p->d->cd = cd;
    p->d->mod = mod;
    p->d->widget = w;
    p->mTitle = title.ToUTF8();
    w->show();
    return p;
}

Panel::~Panel()
{
    // Open fills d before it hands out a panel, so d is not tested. The widget is deleted last and
    // still exists while both EndEditParams calls run.
    IObjParam* ip = GetCOREObjParam();
    d->cd->EndEditParams(ip, d->mod, 0, nullptr);
    d->mod->EndEditParams(ip, 0, nullptr);
    delete d->widget;
}

bool ReadWidgetControl(QWidget* root, const std::string& name, std::string& result, std::string& error)
{
    QWidget* w = findControl(root, name, error);
    if (!w)
        return false;
    result = name + " = " + controlValue(w);
    return true;
}

bool ReadWidgetItems(QWidget* root, const std::string& name, std::string& result, std::string& error)
{
    QWidget* w = findControl(root, name, error);
    if (!w)
        return false;
    auto* c = qobject_cast<QComboBox*>(w);
    if (!c) {
        error = "control " + name + " has no items";
        return false;
    }
    result = name + " items =";
    // The comma goes before every item but the first. An empty combo box gives "NAME items =" and
    // still succeeds.
    for (int i = 0; i < c->count(); ++i)
        result += std::string(i ? ", " : " ") + c->itemText(i).toStdString() + " (" + c->itemData(i).toString().toStdString() + ")";
    return true;
}

bool SaveWidgetImage(QWidget* root, const std::string& path, std::string& error)
{
    const QPixmap image = root->grab();
    // The format is named, so the file is a PNG whatever the extension of path.
    if (image.isNull() || !image.save(QString::fromStdString(path), "PNG")) {
        error = "cannot write the panel's image to " + path;
        return false;
    }
    return true;
}

bool Panel::ReadItems(const std::string& name, std::string& result, std::string& error)
{
    return ReadWidgetItems(d->widget, name, result, error);
}

bool Panel::SaveImage(const std::string& path, std::string& error) { return SaveWidgetImage(d->widget, path, error); }

QWidget* Panel::Widget() const { return d->widget; }

bool Panel::ReadControl(const std::string& name, std::string& result, std::string& error)
{
    return ReadWidgetControl(d->widget, name, result, error);
}

bool Panel::SetControl(const std::string& name, const std::string& value, std::string& result, std::string& error)
{
    return SetWidgetControl(d->widget, name, value, result, error);
}

// The kind of control decides how value is read. The result is read back from the control, so it
// shows what the control made of the value: a spin box with maximum 10 that is given 25 reports
// 10.
bool SetWidgetControl(QWidget* root, const std::string& name, const std::string& value, std::string& result,
                      std::string& error)
{
    QWidget* w = findControl(root, name, error);
    if (!w)
        return false;
    bool ok = true;
    // Returns whether value is a boolean, not the boolean itself, which goes to b; "false"
    // therefore returns true with b false.
    auto asBool = [&](bool& b) {
        if (value == "true" || value == "1")
            return b = true, true;
        if (value == "false" || value == "0")
            return b = false, true;
        return false;
    };
    bool b = false;
    // This is tested before the control's kind, so "click" is refused for a combo box even if an
    // item has that text.
    if (value == "click") {
        auto* btn = qobject_cast<QAbstractButton*>(w);
        ok = btn != nullptr;
        if (ok)
            btn->click();
    } else if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) {
        double v = 0;
        ok = parseNumber(value, v);
        if (ok)
            s->setValue(v);
    } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
        int v = 0;
        ok = parseNumber(value, v);
        if (ok)
            s->setValue(v);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Text wins over data: with items "2" (data 0) and "4" (data 2), the value 2 picks the
        // first. Only when no text matches does the loop take the first item with equal data.
        int at = c->findText(QString::fromStdString(value));
        for (int i = 0; at < 0 && i < c->count(); ++i)
            if (c->itemData(i).toString().toStdString() == value)
                at = i;
        ok = at >= 0;
        if (ok)
            c->setCurrentIndex(at);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        // A group box without a check mark is refused, as is a button that cannot be checked
        // below.
        ok = g->isCheckable() && asBool(b);
        if (ok)
            g->setChecked(b);
    } else if (auto* btn = qobject_cast<QAbstractButton*>(w)) {
        ok = btn->isCheckable() && asBool(b);
        if (ok)
            btn->setChecked(b);
    } else {
        ok = false;
    }
    if (!ok) {
        error = "control " + name + " does not take " + value;
        return false;
    }
    result = name + " = " + controlValue(w);
    return true;
}

} // namespace ZendaHost
