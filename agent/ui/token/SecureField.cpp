#include "SecureField.h"
#include "orvane/Secret.h"

#include <openssl/crypto.h>

SecureString takeSecureText(const ui::Window& window, const std::string& id)
{
    std::string text = window.text(id);
    SecureString secret(text);
    orvane::wipe(text.data(), text.size());
    return secret;
}

void wipeField(ui::Window& window, const std::string& id)
{
    // Assigning a text of the same length writes over the kept buffer.
    window.setText(id, std::string(window.control(id).text.size(), '\0'));
    window.setText(id, std::string());
}
