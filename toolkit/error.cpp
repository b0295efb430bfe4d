/*
 * Picks an exception's display text by its dynamic type, wide message or converted what().
 */
#include "error.h"

#include "text.h"

namespace toolkit {

std::wstring ErrorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->Message();
    return FromAnsi(error.what());
}

} // namespace toolkit
