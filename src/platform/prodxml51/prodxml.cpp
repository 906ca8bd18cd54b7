#include "platform/prodxml51/prodxml.h"

#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "platform/libsysbase/faults.h"

void* LoadLibraryA(const char*) { return nullptr; }

namespace prodxml {

namespace {

constexpr int kLoadFailed = 1;

bool named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string text_of(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content == nullptr ? "" : reinterpret_cast<const char*>(content);
    xmlFree(content);
    return text;
}

std::string title_of(xmlNode* node) {
    xmlChar* title = xmlGetProp(node, reinterpret_cast<const xmlChar*>("title"));
    std::string text = title == nullptr ? "" : reinterpret_cast<const char*>(title);
    xmlFree(title);
    return text;
}

std::unique_ptr<UserData> read_user_data(xmlNode* element) {
    auto data = std::make_unique<UserData>();
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (named(child, "value")) data->AddUserValue(title_of(child), text_of(child));
    }
    return data;
}

// What the parser said of the last document it refused, with the line it stopped at: a
// site that edits the file by hand learns where to look.
std::string parse_error() {
    const xmlError* error = xmlGetLastError();
    if (error == nullptr) return "";
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (error->line <= 0) return message;
    return "line " + std::to_string(error->line) + ": " + message;
}

}  // namespace

const UserValue* UserData::GetUserValue(int index) const {
    if (index < 0 || index >= NumberOfUserValues()) return nullptr;
    return &values_[static_cast<std::size_t>(index)];
}

UserData* AttribOwner::GetAttribute(int index) const {
    if (index < 0 || index >= NumberOfAttributes()) return nullptr;
    return attributes_[static_cast<std::size_t>(index)].get();
}

void LoadDocument(const UString& path, const Configuration&, DocumentBase*& document, Result& result) {
    document = nullptr;
    int code = 0;
    if (platform::faults::take("prodxml_parser", &code)) {
        result = Result(code == 0 ? kLoadFailed : code);
        return;
    }
    // No network access and no noise on stderr: a bad file is reported through the result.
    xmlResetLastError();
    xmlDoc* xml = xmlReadFile(path.GetUTF8String(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (xml == nullptr) {
        result = Result(kLoadFailed, parse_error());
        return;
    }
    xmlNode* root = xmlDocGetRootElement(xml);
    auto loaded = std::make_unique<DocumentBase>(root != nullptr && named(root, "document"));
    if (root != nullptr) {
        for (xmlNode* child = root->children; child != nullptr; child = child->next) {
            if (named(child, "userdata")) loaded->AddAttribute(read_user_data(child));
        }
    }
    xmlFreeDoc(xml);
    result = Result();
    document = loaded.release();
}

}  // namespace prodxml
