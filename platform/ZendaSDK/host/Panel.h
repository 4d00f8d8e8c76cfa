// The modifier panel of the host program: opens a class descriptor's Qt panel for a modifier's block
// (an offscreen Qt application is made on first use when no platform is set) and drives its controls.
#pragma once

#include <memory>
#include <string>

class ClassDesc2;
class Modifier;
class QWidget;

namespace ZendaHost {

// Makes the host's Qt application when there is none (offscreen when no platform is chosen).
void EnsureApplication();
// The controls of any panel (a modifier's or a utility's rollup page), found by object name under root:
// as Panel::SetControl and Panel::ReadControl.
bool SetWidgetControl(QWidget* root, const std::string& name, const std::string& value, std::string& result,
                      std::string& error);
bool ReadWidgetControl(QWidget* root, const std::string& name, std::string& result, std::string& error);
// A combo box's items: "NAME items = Text (data), Text (data), ...", or false with the reason.
bool ReadWidgetItems(QWidget* root, const std::string& name, std::string& result, std::string& error);
// Writes what the widget shows (its grab) as a PNG file, for a person to look at.
bool SaveWidgetImage(QWidget* root, const std::string& path, std::string& error);

class Panel {
public:
    ~Panel(); // closes the panel: EndEditParams, then the widget goes
    // Opens the panel of the modifier's first block; null with the reason in error.
    static std::unique_ptr<Panel> Open(ClassDesc2* cd, Modifier* mod, std::string& error);
    const std::string& Title() const { return mTitle; }
    // Sets a control by object name: checkable buttons and group boxes take true/false, spin boxes a
    // number, combo boxes an item's data (or its text); "click" clicks a button. Returns the control's
    // value after the change ("NAME = VALUE"; text boxes show their text with line ends as "\n"; a control
    // switched off or hidden by its panel adds " (disabled)" or " (hidden)"), or false with the reason in
    // error.
    bool SetControl(const std::string& name, const std::string& value, std::string& result, std::string& error);
    // The control's value, as SetControl reports it.
    bool ReadControl(const std::string& name, std::string& result, std::string& error);
    bool ReadItems(const std::string& name, std::string& result, std::string& error);
    bool SaveImage(const std::string& path, std::string& error);
    QWidget* Widget() const;

private:
    Panel() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
    std::string mTitle;
};

} // namespace ZendaHost
