// Parameter-block panel binding, spin boxes and the translation loader.
#include "ZendaSDK/QZendaParamBlockWidget.h"

#include "ZendaSDK/HostServices.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QToolButton>
#include <QTranslator>

#include <algorithm>
#include <vector>

namespace ZendaSDK {

// Watches the block (a reference) and keeps the controls in step with it.
struct QZendaParamBlockWidget::Binding final : public ReferenceMaker {
    QZendaParamBlockWidget* panel = nullptr;
    ReferenceMaker* owner = nullptr;
    // The single reference (index 0). SetParamBlock changes it through ReplaceReference, which
    // lands in SetReference, and never assigns it directly.
    IParamBlock2* pb = nullptr;
    bool filling = false;          // set while the controls are being filled: their signals write nothing
    std::vector<ParamID> writing;  // the parameters being written, innermost last
    // Kept so that a rebind or the panel's destructor can cut them; the connected lambdas hold a
    // raw pointer to this Binding.
    std::vector<QMetaObject::Connection> connections;

    // The references are dropped here because virtual calls made from the base destructor would no
    // longer reach the overrides below.
    ~Binding() override { DeleteAllRefs(); }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pb : nullptr; }
    void SetReference(int i, RefTargetHandle t) override
    {
        if (i == 0)
            pb = static_cast<IParamBlock2*>(t);
    }
    // A change that arrives while a control is being filled or written is passed over, since the
    // refresh would overwrite the control in use. UpdateUI is virtual, so a derived panel's
    // version runs.
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message, bool) override
    {
        if (message == REFMSG_CHANGE && !filling && writing.empty())
            panel->UpdateUI(GetCOREInterface()->GetTime());
        return REF_SUCCEED;
    }

    template <class T>
    void write(ParamID id, T value)
    {
        // The block's change message must not refill the control being edited, nor write its parameter
        // again; a control that the owner changes in answer (another parameter) still writes its own.
        if (filling || !pb || std::find(writing.begin(), writing.end(), id) != writing.end())
            return;
        // The id stays listed until after Accept, so messages sent during the whole undo step are
        // covered. Example: writing parameter 1 makes the owner change the control of parameter 2;
        // the list is then {1}, so 2 is written too, but a change coming back to 1 is dropped.
        writing.push_back(id);
        theHold.Begin();
        pb->SetValue(id, GetCOREInterface()->GetTime(), value);
        theHold.Accept(L"Parameter change");
        writing.pop_back();
    }

    // Old connections go first, otherwise binding twice would write each edit twice. With a null
    // block nothing is connected again, which is how unbinding works.
    void connectAll()
    {
        for (auto& c : connections)
            QObject::disconnect(c);
        connections.clear();
        if (!pb)
            return;
        ParamBlockDesc2* desc = pb->GetDesc();
        for (int i = 0; i < desc->Count(); ++i) {
            const ParamDef& def = desc->Def(i);
            ParamID id = def.ID;
            // The search covers nested children as well, and a parameter without a control of that
            // name is skipped.
            QWidget* w = panel->findChild<QWidget*>(QString::fromStdWString(def.int_name));
            if (!w)
                continue;
            if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) {
                connections.push_back(QObject::connect(s, &QDoubleSpinBox::valueChanged, panel,
                                                       [this, id](double v) { write(id, static_cast<float>(v)); }));
            } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
                connections.push_back(
                    QObject::connect(s, &QSpinBox::valueChanged, panel, [this, id](int v) { write(id, v); }));
            } else if (auto* c = qobject_cast<QComboBox*>(w)) {
                // The item's data is stored, not its position: with data 10 and 20, picking the
                // first item writes 10. Index -1 means no current item, as after clearing the
                // list, and writes nothing.
                connections.push_back(QObject::connect(c, &QComboBox::currentIndexChanged, panel, [this, id, c](int index) {
                    if (index >= 0)
                        write(id, c->itemData(index).toInt());
                }));
            } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
                connections.push_back(
                    QObject::connect(g, &QGroupBox::toggled, panel, [this, id](bool on) { write(id, on); }));
            } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
                connections.push_back(
                    QObject::connect(b, &QAbstractButton::toggled, panel, [this, id](bool on) { write(id, on); }));
            }
        }
    }
};

QZendaParamBlockWidget::QZendaParamBlockWidget(QWidget* parent) : QWidget(parent), d(std::make_unique<Binding>())
{
    d->panel = this;
}

// Members are destroyed before the QWidget base deletes the child controls, so a signal from a
// dying child would otherwise reach a Binding that is already gone.
QZendaParamBlockWidget::~QZendaParamBlockWidget()
{
    for (auto& c : d->connections)
        QObject::disconnect(c);
}

void QZendaParamBlockWidget::SetParamBlock(ReferenceMaker* owner, IParamBlock2* pb)
{
    d->owner = owner;
    // The reference is replaced first because connectAll and UpdateUI both read d->pb. The hook
    // comes last, so a derived panel sees controls that are already filled; it also runs when pb
    // is null.
    d->ReplaceReference(0, pb, false);
    d->connectAll();
    UpdateUI(GetCOREInterface()->GetTime());
    SetParamBlockHook();
}

IParamBlock2* QZendaParamBlockWidget::GetParamBlock() const { return d->pb; }

void QZendaParamBlockWidget::UpdateUI(TimeValue t)
{
    IParamBlock2* pb = d->pb;
    if (!pb)
        return;
    // The old value is restored at the end rather than false, so a nested call does not lift the
    // guard while the outer one is still filling.
    bool was = d->filling;
    d->filling = true;
    ParamBlockDesc2* desc = pb->GetDesc();
    for (int i = 0; i < desc->Count(); ++i) {
        const ParamDef& def = desc->Def(i);
        QWidget* w = findChild<QWidget*>(QString::fromStdWString(def.int_name));
        if (!w)
            continue;
        if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) {
            // The spin box may round or clamp the value to its own decimals and range; the filling
            // flag keeps that altered value from being written to the block.
            s->setValue(pb->GetFloat(def.ID, t));
        } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
            s->setValue(pb->GetInt(def.ID, t));
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            // Reverse of the combo box write: the value is looked up among the items' data. A
            // value no item carries gives -1, which shows no selection.
            c->setCurrentIndex(c->findData(pb->GetInt(def.ID, t)));
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            g->setChecked(pb->GetInt(def.ID, t) != 0);
        } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
            b->setChecked(pb->GetInt(def.ID, t) != 0);
        }
    }
    d->filling = was;
}

// Without keyboard tracking valueChanged waits for Enter, loss of focus or a step, so typing 125
// makes one undo step instead of three for 1, 12 and 125.
QzendaSpinBox::QzendaSpinBox(QWidget* parent) : QSpinBox(parent) { setKeyboardTracking(false); }

QzendaDoubleSpinBox::QzendaDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent) { setKeyboardTracking(false); }

QString QzendaTranslationLoader::FileFor(const QString& context, const QString& language)
{
    return QStringLiteral(":/__qzenda_translations/") + context + QLatin1Char('_') + language + QStringLiteral(".qm");
}

QzendaTranslationLoader::QzendaTranslationLoader(const QString& context, QObject* parent, void* hInstance)
    : mTranslator(std::make_unique<QTranslator>(parent))
{
    QString language = QString::fromStdString(ZendaSDK::Util::LanguagePackLocale(hInstance));
    QString file = FileFor(context, language);
    // The tests run left to right, and installing comes only after a successful load with an
    // application present. In every other case mInstalled stays false and the destructor removes
    // nothing.
    if (QFile::exists(file) && mTranslator->load(file) && QCoreApplication::instance())
        mInstalled = QCoreApplication::installTranslator(mTranslator.get());
}

QzendaTranslationLoader::~QzendaTranslationLoader()
{
    // The application may have ended before this loader, so its existence is tested again.
    if (mInstalled && QCoreApplication::instance())
        QCoreApplication::removeTranslator(mTranslator.get());
}

} // namespace ZendaSDK
