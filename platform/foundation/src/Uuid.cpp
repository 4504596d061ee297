#include "platform/Uuid.h"

#include <uuid/uuid.h>

namespace platform {

std::string newUuidString()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37]; // 36 characters and the terminating NUL
    uuid_unparse_upper(id, text);
    return text;
}

} // namespace platform
