#include "core/Prompts.h"

namespace core {

std::string ErrorBoxText(const std::string& message) {
    // Compared as unsigned bytes: the last byte of a Chinese character (0x40..0xFE)
    // sorts above "." and so gets the full stop, as ASCII letters and digits do.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + '.';
    return message;
}

}  // namespace core
