/*
 * Steers the shim through files and environment variables. Each injection is a text directive kept
 * in directives_, and add rewrites the whole control file from that list, so earlier directives
 * stay in force until clear. The shim's log is read back afresh on each calls().
 */
#include "support/shim_control.h"
#include "support/encoding.h"

#include <fstream>
#include <sstream>

namespace orvane::test {

// Members initialise in declaration order, so dir_ must stay ahead of the two paths, and
// controlFile_ ahead of controlEnv_.
ShimControl::ShimControl(const std::string &realModule)
    : dir_("orvane-shim"),
      controlFile_(dir_.file("injections")),
      logFile_(dir_.file("calls.log")),
      moduleEnv_("ORVANE_P11SHIM_MODULE", realModule),
      controlEnv_("ORVANE_P11SHIM_CONTROL", controlFile_)
{
    clear();
}

std::string ShimControl::module()
{
    return ORVANE_P11SHIM_PATH;
}

void ShimControl::fail(const std::string &function, CK_RV rv)
{
    std::ostringstream line;
    // A value of 160 for C_Login is written as "fail C_Login 0xa0".
    line << "fail " << function << " 0x" << std::hex << rv;
    add(line.str());
}

void ShimControl::tokenAbsent(const std::string &label)
{
    add("absent " + label);
}

void ShimControl::deviceError(CK_ULONG value)
{
    add("device_error " + std::to_string(value));
}

void ShimControl::logCalls()
{
    add("log " + logFile_);
}

std::vector<std::string> ShimControl::calls() const
{
    std::vector<std::string> lines;
    std::ifstream in(logFile_);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ShimControl::calls(const std::string &function) const
{
    std::vector<std::string> found;
    for (const std::string &line : calls())
        if (line.compare(0, function.size() + 1, function + " ") == 0)
            found.push_back(line.substr(function.size() + 1));
    return found;
}

void ShimControl::signLength(CK_ULONG length)
{
    add("sign_length " + std::to_string(length));
}

std::vector<Attribute> ShimControl::loggedTemplate(const std::string &text)
{
    std::vector<Attribute> attributes;
    std::istringstream entries(text);
    for (std::string entry; entries >> entry;) {
        const size_t equals = entry.find('=');
        // Base 0 lets stoul take hexadecimal with 0x as well as decimal types.
        attributes.push_back({std::stoul(entry.substr(0, equals), nullptr, 0), fromHex(entry.substr(equals + 1))});
    }
    return attributes;
}

void ShimControl::clear()
{
    directives_.clear();
    std::ofstream(controlFile_, std::ios::trunc);
}

void ShimControl::add(const std::string &directive)
{
    directives_.push_back(directive);
    std::ofstream out(controlFile_, std::ios::trunc);
    for (const std::string &line : directives_)
        out << line << "\n";
}

} // namespace orvane::test
