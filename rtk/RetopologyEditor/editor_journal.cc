// The editor's journal switches act on two process-wide journals together: the engine library's and the
// preprocessing module's. Kept apart from the editor so that only programs that switch journals link the
// preprocessing module.
#include "RetopologyEditor/retopology_editor.hh"

#include "preprocess_runner.hh"

namespace RTK {

void RetopologyEditor::set_journal_on(bool on)
{
    set_verrix_journal_on(on);
    set_verrix_preprocess_journal_on(on);
}

void RetopologyEditor::set_journal_base_path(const std::string& path)
{
    set_verrix_journal_base_path(path.c_str());
    set_verrix_preprocess_journal_base_path(path.c_str());
}

} // namespace RTK
