/*
 * Reopens one stream onto a file and then points a second stream at that same file, using the
 * stored stream pointers to enforce this order and to refuse repeats.
 */
#include "Verrix/Test/OutputRedirect.hh"

#include "Platform/Redirect.hh"

namespace Test {

bool OutputRedirect::redirect(std::FILE* _stream)
{
    if (_stream == nullptr || file_name == nullptr || redirected != nullptr)
        return false;
    file = Platform::reopen_for_writing(file_name, _stream);
    if (file == nullptr)
        return false;
    // Recorded only on success, because duplicate() takes a non-null value as proof that the file
    // is open.
    redirected = _stream;
    return true;
}

bool OutputRedirect::duplicate(std::FILE* _stream)
{
    if (_stream == nullptr || redirected == nullptr || duplicated != nullptr)
        return false;
    if (!Platform::duplicate_descriptor(redirected, _stream))
        return false;
    duplicated = _stream;
    return true;
}

} // namespace Test
