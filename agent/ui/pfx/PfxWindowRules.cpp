/*
 * Picks texts by language number, measures and cuts password fields in UTF-16 units, tests files
 * and puts secrets into fields.
 */
#include "PfxWindowRules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <Utf8Text.h>

const char* pfxText(int language, const PfxText& text)
{
    if (language == 437)
        return text.english;
    return language == 936 ? text.simplified : text.traditional;
}

const char* pfxCancelText(int language)
{
    return language == 437 ? "Cancel" : "取消";
}

bool reachesMinimum(const ui::Window& window, const std::string& id, int minimum)
{
    // Zero or less means no minimum; testing it first also keeps a negative number from becoming a
    // huge size_t.
    return minimum <= 0 || utf16Length(window.text(id)) >= static_cast<std::size_t>(minimum);
}

void cutToMaximum(ui::Window& window, const std::string& id, int maximum)
{
    // Only a negative maximum means no limit. 0 empties the field, and PfxWindow starts with 0, so
    // a window's owner has to set a maximum.
    if (maximum < 0)
        return;
    const std::string text = window.text(id);
    if (utf16Length(text) > static_cast<std::size_t>(maximum))
        window.setText(id, utf16Prefix(text, static_cast<std::size_t>(maximum)));
}

bool isReadableFile(const std::string& path)
{
    struct stat info {};
    // stat follows links, so a link to a regular file passes, while a folder fails even if
    // readable.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

void showSecret(ui::Window& window, const std::string& id, const SecureString& secret)
{
    std::string text(secret.view());
    window.setText(id, text);
    // A plain memset on a string about to die could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(text.data(), text.size());
}
