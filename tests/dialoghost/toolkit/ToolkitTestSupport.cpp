#include "ToolkitTestSupport.h"

#include "log/QZLog.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace toolkit_test {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string openssl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return orvane::test::runChecked(argv);
}

std::string Traces::take()
{
    static orvane::test::TempDir dir("toolkit-traces");
    static const std::string file = [] {
        qzlog_initialize(dir.file("trace").c_str(), QZLOG_DEBUG);
        char date[QZLOG_DATE_SIZE] = "";
        getDate(date);
        return dir.file("trace_") + date;
    }();
    static std::size_t seen = 0;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string fresh = all.size() > seen ? all.substr(seen) : "";
    seen = all.size();
    return fresh;
}

} // namespace toolkit_test
