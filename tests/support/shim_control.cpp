#include "support/shim_control.h"

#include <fstream>
#include <sstream>

namespace orvane::test {

ShimControl::ShimControl(const std::string &realModule)
    : dir_("orvane-shim"),
      controlFile_(dir_.file("injections")),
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

}  // namespace orvane::test
