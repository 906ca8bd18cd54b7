/*
 * Reads a text file piece by piece, quotes it with xml_quoted and writes it inside one pre block;
 * the input is read and closed before the output is opened, so an input that cannot be opened
 * leaves an existing page untouched.
 */
#include "platform/libsearch/rep.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/codes.h"
#include "platform/libbaseclasses/cstrings.h"
#include "platform/libbaseclasses/error_store.h"

using platform::text::xml_quoted;

int REP__transform_xml(const char* xmlPath, const char* xslPath, const char* htmlName, const char* directory) {
    if (xmlPath == nullptr || htmlName == nullptr || directory == nullptr || *htmlName == '\0' ||
        std::strchr(htmlName, '/') != nullptr) {
        return ERROR_store(3, platform::codes::kBadArgument);
    }
    std::FILE* in = std::fopen(xmlPath, "r");
    if (in == nullptr) return ERROR_store(3, platform::codes::kFileIoFailed, xmlPath);
    std::string body;
    // A line longer than 1023 characters arrives in several pieces, which body joins again.
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr) body += xml_quoted(line);
    std::fclose(in);

    std::string path = std::string(directory) + "/" + htmlName;
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return ERROR_store(3, platform::codes::kFileIoFailed, path.c_str());
    std::string page = "<html>\n<head><title>" + xml_quoted(htmlName) + "</title>\n<meta name=\"stylesheet\" content=\"" +
                       xml_quoted(xslPath ? xslPath : "") + "\"></head>\n<body>\n<pre>\n" + body + "</pre>\n</body>\n</html>\n";
    bool written = std::fputs(page.c_str(), out) >= 0;
    // fclose stands first in the condition so that the file is closed even after a failed fputs;
    // buffered text that cannot be written shows up as its error.
    if (std::fclose(out) != 0 || !written) return ERROR_store(3, platform::codes::kFileIoFailed, path.c_str());
    return 0;
}
