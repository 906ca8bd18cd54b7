// The transfer service's SOAP client: the messages' per-type operations and the
// dispatchers by type number for writing and reading, the one-way send and receipt, and
// the hooks that the SOAP runtime library expects of the client built with it.

#include "epm/code/bom_transfer_soap_client.h"
#include "epm/code/epm_texts.h"

#if !WF_RELEASE9

#include <stdsoap2.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "platform/libobjstore/objstore.h"

// The runtime library calls back into the client it is linked with by these names, so
// they keep their visibility whatever the library is built with.
#define WF_SOAP_HOOK __attribute__((visibility("default")))

// The host part of the service's namespace names.
#define WF_SOAP_SERVICE_HOST "http://hubgate.example.com"

namespace {

constexpr const char* kDefaultEndpoint = "http://localhost:7001/hubgate/controller/write-to-jms";
constexpr const char* kDefaultAction = "bom-transfer-op";
constexpr const char* kOperationTag = "-ns1:bom-transfer-op";
constexpr const char* kOperationType = "BOMTransfer";
constexpr const char* kOperationSubtype = "Extract";

// The fields of a message are written as literal XML: no id of their own, no type
// attribute.
constexpr int kNoId = -1;
constexpr const char* kNoType = "";

// ---- marking ----

// A pointer field whose target is registered with the runtime; the target's own fields
// are marked the first time the runtime sees it (a null target counts as seen).
template <class T>
void mark_target(soap* context, const T* target, int targetType) {
    if (!soap_reference(context, target, targetType)) target->mark_references(context);
}

void mark_target(soap* context, const std::string* target, int targetType) {
    // A text has nothing of its own to mark.
    (void)soap_reference(context, target, targetType);
}

template <class T>
void mark_pointer(soap* context, T* const& field, int pointerType, int targetType) {
    soap_embedded(context, &field, pointerType);
    mark_target(context, field, targetType);
}

void mark_string(soap* context, const std::string& field) { soap_embedded(context, &field, kSoapTypeString); }

// ---- writing ----

// One text element; its content goes through the runtime's escaping.
int write_string(soap* context, const char* tag, int id, const std::string* text, const char* type) {
    if (soap_element_begin_out(context, tag, soap_embedded_id(context, id, text, kSoapTypeString), type) ||
        soap_string_out(context, text->c_str(), 0) || soap_element_end_out(context, tag))
        return context->error;
    return SOAP_OK;
}

int write_target(soap* context, const char* tag, int id, const std::string* target, const char* type) {
    return write_string(context, tag, id, target, type);
}

template <class T>
int write_target(soap* context, const char* tag, int id, const T* target, const char* type) {
    (void)target->write_element(context, tag, id, type);
    return context->error;
}

// A pointer field: the runtime decides from the pointer whether the target is written
// here; a null pointer (or a target written as a reference elsewhere) writes no content.
template <class T>
int write_pointer(soap* context, const char* tag, int id, const T* target, const char* type, int targetType) {
    char* mark = nullptr;
    id = soap_element_id(context, tag, id, target, nullptr, 0, type, targetType, &mark);
    if (id < 0) return context->error;
    (void)write_target(context, tag, id, target, type);
    soap_unmark(context, mark);
    return context->error;
}

int write_strings(soap* context, const char* tag, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        if (write_string(context, tag, kNoId, &text, kNoType) != SOAP_OK) return context->error;
    return SOAP_OK;
}

int write_bulk_files(soap* context, const char* tag, const std::vector<_ns3__bulk_file*>& files) {
    for (const _ns3__bulk_file* file : files)
        if (write_pointer(context, tag, kNoId, file, kNoType, kSoapTypeBulkFile) != SOAP_OK) return context->error;
    return SOAP_OK;
}

// The element of a message with its fields, which `fields` writes (true when all went
// out). Always 0: a failure stays in the context.
template <class T, class Fields>
int write_message(soap* context, const T& message, const char* tag, int id, const char* type, Fields&& fields) {
    if (soap_element_begin_out(context, tag, soap_embedded_id(context, id, &message, message.type_id()), type))
        return SOAP_OK;
    if (fields()) (void)soap_element_end_out(context, tag);
    return SOAP_OK;
}

template <class T>
int put_message(soap* context, const T& message, const char* tag, const char* type) {
    const int id = soap_embed(context, &message, nullptr, 0, message.type_id());
    (void)message.write_element(context, tag, id, type);
    // A write that failed fails the put, so that the framing stops at it.
    if (context->error != SOAP_OK) return context->error;
    return put_independent(context);
}

}  // namespace

// ---- reading ----

namespace {

// The type numbers and element names of what the runtime allocates while reading.
template <class T>
struct SoapType;
template <>
struct SoapType<_ns3__BOM_transfer_request> {
    static constexpr int id = kSoapTypeTransferRequest;
};
template <>
struct SoapType<_ns3__operation> {
    static constexpr int id = kSoapTypeOperation;
};
template <>
struct SoapType<_ns3__bulk_files> {
    static constexpr int id = kSoapTypeBulkFiles;
};
template <>
struct SoapType<_ns3__bulk_file> {
    static constexpr int id = kSoapTypeBulkFile;
};
template <>
struct SoapType<_ns3__file_transfer_request> {
    static constexpr int id = kSoapTypeFileTransferRequest;
};
template <>
struct SoapType<_ns3__file_transfer_response> {
    static constexpr int id = kSoapTypeFileTransferResponse;
};
template <>
struct SoapType<ns4__RequestManangerFaultType> {
    static constexpr int id = kSoapTypeFault;
};
template <>
struct SoapType<std::string> {
    static constexpr int id = kSoapTypeString;
};
template <>
struct SoapType<std::vector<std::string>> {
    static constexpr int id = kSoapTypeStringVector;
};
template <>
struct SoapType<std::vector<_ns3__bulk_file*>> {
    static constexpr int id = kSoapTypeBulkFileVector;
};

// No type of this client derives from another.
int no_base_type(int /*type*/, int /*base*/) { return 0; }

// `count` objects of T (one when negative), registered with the context so that its
// clean-up deletes them; null when the runtime refuses the registration or memory runs out.
template <class T>
T* allocate(soap* in, int count, std::size_t* size) {
    soap_clist* entry = soap_link(in, SoapType<T>::id, count, delete_by_type);
    if (entry == nullptr) return nullptr;
    T* made = count < 0 ? new (std::nothrow) T : new (std::nothrow) T[static_cast<std::size_t>(count)];
    if (made == nullptr) {
        in->error = SOAP_EOM;
        return nullptr;
    }
    if constexpr (requires { made->context; }) {
        for (int i = 0; i < (count < 0 ? 1 : count); ++i) made[i].context = in;
    }
    entry->ptr = made;
    if (size != nullptr) *size = sizeof(T) * static_cast<std::size_t>(count < 0 ? 1 : count);
    return made;
}

template <class T>
void destroy(void* object, bool array) {
    if (array)
        delete[] static_cast<T*>(object);
    else
        delete static_cast<T*>(object);
}

// Deletes what the runtime allocated by type number; false for a number of no such type.
bool destroy_by_type(int type, void* object, bool array) {
    switch (type) {
        case kSoapTypeTransferRequest: destroy<_ns3__BOM_transfer_request>(object, array); break;
        case kSoapTypeOperation: destroy<_ns3__operation>(object, array); break;
        case kSoapTypeBulkFiles: destroy<_ns3__bulk_files>(object, array); break;
        case kSoapTypeBulkFile: destroy<_ns3__bulk_file>(object, array); break;
        case kSoapTypeFileTransferRequest: destroy<_ns3__file_transfer_request>(object, array); break;
        case kSoapTypeFileTransferResponse: destroy<_ns3__file_transfer_response>(object, array); break;
        case kSoapTypeFault: destroy<ns4__RequestManangerFaultType>(object, array); break;
        case kSoapTypeString: destroy<std::string>(object, array); break;
        case kSoapTypeStringVector: destroy<std::vector<std::string>>(object, array); break;
        case kSoapTypeBulkFileVector: destroy<std::vector<_ns3__bulk_file*>>(object, array); break;
        default: return false;
    }
    return true;
}

template <class T>
void copy(void* to, const void* from) {
    *static_cast<T*>(to) = *static_cast<const T*>(from);
}

// What the runtime calls when an element read before its id was known is resolved: a
// list takes the entry, any other place a copy of the object.
void insert_by_type(soap* /*in*/, int type, int target, void* place, std::size_t /*index*/, const void* object,
                    void** /*smart*/) {
    switch (target) {
        case kSoapTypeStringVector:
            if (type == kSoapTypeString) insert_into_container(target, place, object);
            return;
        case kSoapTypeBulkFileVector:
            if (type == kSoapTypeBulkFile)
                insert_into_container(target, place, *static_cast<_ns3__bulk_file* const*>(object));
            return;
        default: break;
    }
    // Only an object of the place's own type is copied into it.
    if (type != target) return;
    switch (target) {
        case kSoapTypeTransferRequest: copy<_ns3__BOM_transfer_request>(place, object); break;
        case kSoapTypeOperation: copy<_ns3__operation>(place, object); break;
        case kSoapTypeBulkFiles: copy<_ns3__bulk_files>(place, object); break;
        case kSoapTypeBulkFile: copy<_ns3__bulk_file>(place, object); break;
        case kSoapTypeFileTransferRequest: copy<_ns3__file_transfer_request>(place, object); break;
        case kSoapTypeFileTransferResponse: copy<_ns3__file_transfer_response>(place, object); break;
        case kSoapTypeFault: copy<ns4__RequestManangerFaultType>(place, object); break;
        case kSoapTypeString: copy<std::string>(place, object); break;
        default: break;
    }
}

// Enters the element being read under its id. The runtime copies an id it refuses (one
// met before as another type) back into the context's id buffer, the very text the caller
// would hand it: it gets a copy, since a copy of a text onto itself is undefined.
void* enter_element(soap* in, void* object, int type, std::size_t size, const char* xsiType, const char* arrayType,
                    auto instantiate, auto base) {
    const std::string id(in->id);
    return soap_id_enter(in, id.c_str(), object, type, size, xsiType, arrayType, instantiate, base);
}

// One text element: empty when nil; a type attribute other than `type` (when given) is a
// type mismatch. A new text (the context's) when `text` is null.
std::string* read_string(soap* in, const char* tag, std::string* text, const char* type) {
    if (soap_element_begin_in(in, tag, 1, type)) return nullptr;
    if (text == nullptr) text = allocate<std::string>(in, -1, nullptr);
    if (text == nullptr) return nullptr;
    if (in->null) text->clear();
    if (in->body && *in->href != '#') {
        text = static_cast<std::string*>(enter_element(in, text, kSoapTypeString, sizeof(std::string), in->type,
                                                       in->arrayType, instantiate_by_type, no_base_type));
        if (text != nullptr) {
            const char* content = soap_string_in(in, 1, 0, -1, nullptr);
            if (content == nullptr) return nullptr;
            text->assign(content);
        }
    } else {
        void* entered = enter_element(in, text, kSoapTypeString, sizeof(std::string), in->type, in->arrayType,
                                      instantiate_by_type, no_base_type);
        text = static_cast<std::string*>(soap_id_forward(in, in->href, entered, 0, kSoapTypeString, kSoapTypeString,
                                                         sizeof(std::string), 0, insert_by_type, nullptr));
    }
    if (in->body && soap_element_end_in(in, tag)) return nullptr;
    return text;
}

// A pointer field: a new target read from the element, or the target an id names (null
// for a nil element). The pointer cell is the context's when none is given.
template <class T>
T** read_pointer(soap* in, const char* tag, T** cell, const char* type) {
    if (soap_element_begin_in(in, tag, 1, nullptr)) return nullptr;
    if (cell == nullptr) cell = static_cast<T**>(soap_malloc(in, sizeof(T*)));
    if (cell == nullptr) return nullptr;
    *cell = nullptr;
    if (!in->null && *in->href != '#') {
        soap_revert(in);
        if constexpr (std::is_same_v<T, std::string>) {
            *cell = read_string(in, tag, nullptr, type);
            return *cell != nullptr ? cell : nullptr;
        } else {
            T* target = allocate<T>(in, -1, nullptr);
            if (target == nullptr) return nullptr;
            target->set_defaults(in);
            if (target->read_element(in, tag, nullptr) == nullptr) return nullptr;
            *cell = target;
            return cell;
        }
    }
    cell = static_cast<T**>(soap_id_lookup(in, in->href, reinterpret_cast<void**>(cell), SoapType<T>::id,
                                           sizeof(T), 0, no_base_type));
    if (in->body && soap_element_end_in(in, tag)) return nullptr;
    return cell;
}

// The entries of a list, one element each under the member's tag; an entry with an id or
// a reference is appended when it is resolved. The first element of another tag ends the
// list; null when no entry was read, or with the runtime's code.
template <class Entry, class ReadEntry>
std::vector<Entry>* read_list(soap* in, const char* tag, std::vector<Entry>* list, int entryType,
                              ReadEntry&& readEntry) {
    bool any = false;
    for (;; any = true) {
        if (soap_element_begin_in(in, tag, 1, nullptr)) break;
        soap_revert(in);
        if (*in->id != '\0' || *in->href == '#') {
            // A copy, as for enter_element: the runtime copies an id it refuses into the
            // context's id buffer, which this id may be.
            const std::string id(*in->id != '\0' ? in->id : in->href);
            const unsigned level = std::is_pointer_v<Entry> ? 1 : 0;
            if (soap_id_forward(in, id.c_str(), list, list->size(), entryType, SoapType<std::vector<Entry>>::id, sizeof(Entry),
                                level, insert_by_type, no_base_type) == nullptr)
                break;
            if (!readEntry(nullptr)) break;
            continue;
        }
        Entry entry{};
        if (!readEntry(&entry)) break;
        list->push_back(std::move(entry));
    }
    if (any && (in->error == SOAP_TAG_MISMATCH || in->error == SOAP_NO_TAG)) {
        in->error = SOAP_OK;
        return list;
    }
    return nullptr;
}

std::vector<std::string>* read_strings(soap* in, const char* tag, std::vector<std::string>* list) {
    return read_list(in, tag, list, kSoapTypeString,
                     [&](std::string* entry) { return read_string(in, tag, entry, "xsd:string") != nullptr; });
}

std::vector<_ns3__bulk_file*>* read_bulk_files(soap* in, const char* tag, std::vector<_ns3__bulk_file*>* list) {
    return read_list(in, tag, list, kSoapTypeBulkFile,
                     [&](_ns3__bulk_file** entry) { return read_pointer(in, tag, entry, kNoType) != nullptr; });
}

// A field that a child element may fill: once, or any number of times for a list.
struct Field {
    bool list;
    bool required;
    std::function<bool(soap*)> read;  // true when it took the child
    bool taken = false;
};

Field single(bool required, std::function<bool(soap*)> read) { return {false, required, std::move(read)}; }
Field text_field(const char* tag, std::string& text) {
    return single(true, [tag, &text](soap* in) { return read_string(in, tag, &text, "xsd:string") != nullptr; });
}
template <class T>
Field pointer_field(const char* tag, T*& pointer, bool required) {
    const char* type = std::is_same_v<T, std::string> ? "xsd:string" : kNoType;
    return single(required, [tag, type, &pointer](soap* in) { return read_pointer(in, tag, &pointer, type) != nullptr; });
}

// The children of an element in any order: each goes to the first field that takes it,
// a field read once is not offered again, and a child no field takes is skipped. 0 at the
// end of the element, else the runtime's code; in strict mode a required field that was
// not read is SOAP_OCCURS.
int read_children(soap* in, std::vector<Field>& fields) {
    for (;;) {
        in->error = SOAP_TAG_MISMATCH;
        bool taken = false;
        for (Field& field : fields) {
            if (!field.list && field.taken) continue;
            if (in->error != SOAP_TAG_MISMATCH && in->error != SOAP_NO_TAG) break;
            if (field.read(in)) {
                field.taken = taken = true;
                break;
            }
        }
        if (taken) continue;
        if (in->error == SOAP_TAG_MISMATCH) in->error = skip_element(in);
        if (in->error == SOAP_NO_TAG) break;
        if (in->error != SOAP_OK) return in->error;
    }
    in->error = SOAP_OK;
    if ((in->mode & SOAP_XML_STRICT) != 0)
        for (const Field& field : fields)
            if (field.required && !field.taken) return in->error = SOAP_OCCURS;
    return SOAP_OK;
}

// What each message reads besides its children: its attributes, false when one does not
// convert (a missing one leaves the field as it was; strict mode requires it).
template <class T>
bool read_attributes(soap*, T&) {
    return true;
}
bool read_attributes(soap* in, _ns3__operation& a) {
    return soap_s2stdchar(in, soap_attr_value(in, "type", 1, 1), &a.type, 1, 0, -1, nullptr) == SOAP_OK &&
           soap_s2stdchar(in, soap_attr_value(in, "subtype", 1, 1), &a.subtype, 1, 0, -1, nullptr) == SOAP_OK;
}
bool read_attributes(soap* in, _ns3__bulk_files& a) {
    return soap_s2int(in, soap_attr_value(in, "count", 5, 1), &a.count) == SOAP_OK;
}

// The fields of each message in their order (Part of the message's table).
std::vector<Field> fields_of(_ns3__BOM_transfer_request& a) {
    return {text_field("ns3:request-id", a.request_id), pointer_field("ns3:operation", a.operation, true)};
}
std::vector<Field> fields_of(_ns3__operation& a) {
    return {text_field("ns3:identifier", a.identifier), text_field("ns3:source", a.source),
            {true, false, [&a](soap* in) { return read_strings(in, "ns3:destination", &a.destination) != nullptr; }},
            pointer_field("ns3:user-data", a.user_data, false),
            pointer_field("ns3:operation-data", a.operation_data, false)};
}
std::vector<Field> fields_of(_ns3__bulk_files& a) {
    return {{true, false, [&a](soap* in) { return read_bulk_files(in, "ns3:bulk-file", &a.bulk_file) != nullptr; }}};
}
std::vector<Field> fields_of(_ns3__bulk_file& a) {
    return {text_field("ns3:source", a.source), text_field("ns3:destination", a.destination)};
}
std::vector<Field> fields_of(_ns3__file_transfer_request& a) {
    return {text_field("ns3:request-id", a.request_id), pointer_field("ns3:bulk-file", a.bulk_file, true),
            pointer_field("ns3:operation", a.operation, true)};
}
std::vector<Field> fields_of(_ns3__file_transfer_response& a) {
    return {text_field("ns3:request-id", a.request_id), pointer_field("ns3:operation", a.operation, true),
            text_field("ns3:status", a.status)};
}
std::vector<Field> fields_of(ns4__RequestManangerFaultType& a) {
    return {text_field("ns4:RootException", a.RootException), text_field("ns4:Message", a.Message)};
}

// The element of a message under `tag` (null: any), into `message` or, when null, a new
// object of the context's.
template <class T>
T* read_message(soap* in, T* message, const char* tag) {
    constexpr int id = SoapType<T>::id;
    if (soap_element_begin_in(in, tag, 0, nullptr)) return nullptr;
    message = static_cast<T*>(
        enter_element(in, message, id, sizeof(T), in->type, in->arrayType, instantiate_by_type, no_base_type));
    if (message == nullptr) return nullptr;
    // Nothing derives from the client's classes: the runtime allocates this class or none.
    if (in->alloced != 0 && in->alloced != id) {
        in->error = SOAP_TYPE;
        return nullptr;
    }
    if (in->alloced != 0) message->set_defaults(in);
    if (!read_attributes(in, *message)) return nullptr;
    if (in->body && *in->href != '#') {
        std::vector<Field> fields = fields_of(*message);
        if (read_children(in, fields) != SOAP_OK) return nullptr;
        return soap_element_end_in(in, tag) == SOAP_OK ? message : nullptr;
    }
    // Empty, or a reference to an element read elsewhere, which is copied in once resolved.
    message = static_cast<T*>(
        soap_id_forward(in, in->href, message, 0, id, id, sizeof(T), 0, insert_by_type, no_base_type));
    if (in->body && soap_element_end_in(in, tag)) return nullptr;
    return message;
}

template <class T>
T* get_message(soap* in, T* message, const char* tag, const char* /*type*/) {
    message = read_message(in, message, tag);
    if (message != nullptr && get_independent(in) != SOAP_OK) return nullptr;
    return message;
}

// The runtime's own readers of numbers and texts enter the element under the context's
// id buffer itself; these read the same way through enter_element, which hands over a
// copy of the id.

// A number element whose type attribute, when it has one, is one of `types`: a new
// number of the context's, or null with the runtime's code.
template <class Number>
Number* read_number(soap* in, const char* tag, int type, std::initializer_list<const char*> types,
                    int (*convert)(soap*, const char*, Number*)) {
    if (soap_element_begin_in(in, tag, 0, nullptr)) return nullptr;
    if (*in->type != '\0' &&
        std::none_of(types.begin(), types.end(), [in](const char* name) { return soap_match_tag(in, in->type, name) == SOAP_OK; })) {
        in->error = SOAP_TYPE;
        soap_revert(in);
        return nullptr;
    }
    auto* number = static_cast<Number*>(
        enter_element(in, nullptr, type, sizeof(Number), nullptr, nullptr, nullptr, nullptr));
    if (number == nullptr) return nullptr;
    if (*in->href != '#') {
        const int converted = convert(in, soap_value(in), number);
        if ((in->body && soap_element_end_in(in, tag)) || converted != SOAP_OK) return nullptr;
        return number;
    }
    // A reference: the number is copied in once the element with its id has been read.
    number = static_cast<Number*>(soap_id_forward(in, in->href, number, 0, type, type, sizeof(Number), 0, nullptr, nullptr));
    if (in->body && soap_element_end_in(in, tag)) return nullptr;
    return number;
}

// A text element (`flag` 1: a string, 2: a qualified name), nil as a null text: a new
// cell of the context's holding the text, or null with the runtime's code.
char** read_text(soap* in, const char* tag, int type, int flag) {
    if (soap_element_begin_in(in, tag, 1, nullptr)) return nullptr;
    auto** text = static_cast<char**>(soap_malloc(in, sizeof(char*)));
    if (text == nullptr) return nullptr;
    *text = nullptr;
    if (in->null) {
        // Nil: no text.
    } else if (in->body) {
        *text = soap_string_in(in, flag, 0, -1, nullptr);
        if (*text == nullptr ||
            enter_element(in, text, type, sizeof(char*), nullptr, nullptr, nullptr, nullptr) == nullptr)
            return nullptr;
    } else if (*in->href != '#') {
        *text = soap_strdup(in, "");
        if (*text == nullptr) return nullptr;
    }
    if (*in->href == '#')
        text = static_cast<char**>(soap_id_lookup(in, in->href, reinterpret_cast<void**>(text), type, sizeof(char**), 0, nullptr));
    if (in->body && soap_element_end_in(in, tag)) return nullptr;
    return text;
}

// Reads the next element with the reader of the type number; null for a number no
// reader is for.
void* read_by_type(soap* in, const char* tag, int type) {
    switch (type) {
        case kSoapTypeInt: return read_number<int>(in, tag, type, {"xsd:int", ":int", ":short", ":byte"}, soap_s2int);
        case kSoapTypeByte: return read_number<char>(in, tag, type, {"xsd:byte", ":byte"}, soap_s2byte);
        case kSoapTypeText: {
            char** text = read_text(in, tag, type, 1);
            return text != nullptr ? *text : nullptr;
        }
        case kSoapTypeQName: {
            char** text = read_text(in, tag, type, 2);
            return text != nullptr ? *text : nullptr;
        }
        case kSoapTypeTransferRequest: return read_message<_ns3__BOM_transfer_request>(in, nullptr, tag);
        case kSoapTypeOperation: return read_message<_ns3__operation>(in, nullptr, tag);
        case kSoapTypeBulkFiles: return read_message<_ns3__bulk_files>(in, nullptr, tag);
        case kSoapTypeBulkFile: return read_message<_ns3__bulk_file>(in, nullptr, tag);
        case kSoapTypeFileTransferRequest: return read_message<_ns3__file_transfer_request>(in, nullptr, tag);
        case kSoapTypeFileTransferResponse: return read_message<_ns3__file_transfer_response>(in, nullptr, tag);
        case kSoapTypeFault: return read_message<ns4__RequestManangerFaultType>(in, nullptr, tag);
        case kSoapTypeString: return read_string(in, tag, nullptr, nullptr);
        case kSoapTypeOperationPointer: return read_pointer<_ns3__operation>(in, tag, nullptr, "ns3:operation");
        case kSoapTypeStringPointer: return read_pointer<std::string>(in, tag, nullptr, "xsd:string");
        case kSoapTypeBulkFilePointer: return read_pointer<_ns3__bulk_file>(in, tag, nullptr, "ns3:bulk-file");
        case kSoapTypeTransferRequestPointer:
            return read_pointer<_ns3__BOM_transfer_request>(in, tag, nullptr, "ns3:BOM-transfer-request");
        default: return nullptr;
    }
}

// The names an element of no registered id is read by, matched against its type
// attribute, else its tag, in this order.
const struct {
    const char* name;
    int type;
} kTypesByName[] = {
    {"xsd:byte", kSoapTypeByte},
    {"xsd:int", kSoapTypeInt},
    {"xsd:string", kSoapTypeString},
    {"ns4:RequestManangerFaultType", kSoapTypeFault},
    {"ns3:file-transfer-response", kSoapTypeFileTransferResponse},
    {"ns3:file-transfer-request", kSoapTypeFileTransferRequest},
    {"ns3:bulk-file", kSoapTypeBulkFile},
    {"ns3:bulk-files", kSoapTypeBulkFiles},
    {"ns3:operation", kSoapTypeOperation},
    {"ns3:BOM-transfer-request", kSoapTypeTransferRequest},
    {"QName", kSoapTypeQName},
};

}  // namespace

void* get_element_by_type(soap* in, const char* tag, int* type) {
    *type = 0;
    if (soap_peek_element(in)) return nullptr;
    if (*in->id == '\0' || (*type = soap_lookup_type(in, in->id)) == 0) *type = soap_lookup_type(in, in->href);
    if (*type != 0) {
        if (void* object = read_by_type(in, tag, *type); object != nullptr || in->error != SOAP_OK) return object;
    }
    const char* name = *in->type != '\0' ? in->type : in->tag;
    for (const auto& known : kTypesByName) {
        if (soap_match_tag(in, name, known.name) != SOAP_OK) continue;
        *type = known.type;
        return read_by_type(in, tag, known.type);
    }
    *type = 0;
    in->error = SOAP_TAG_MISMATCH;
    return nullptr;
}

int get_independent(soap* in) {
    for (;;) {
        int type = 0;
        if (get_element_by_type(in, nullptr, &type) != nullptr) continue;
        if (in->error != SOAP_OK && in->error != SOAP_TAG_MISMATCH) break;
        if (skip_element(in) != SOAP_OK) break;
    }
    if (in->error == SOAP_NO_TAG || in->error == SOAP_EOF) in->error = SOAP_OK;
    return in->error;
}

int skip_element(soap* in) {
    if (soap_peek_element(in)) return in->error;
    if (in->mustUnderstand && !in->other) return in->error = SOAP_MUSTUNDERSTAND;
    if (((in->mode & SOAP_XML_STRICT) != 0 && in->part != SOAP_IN_HEADER) ||
        soap_match_tag(in, in->tag, "SOAP-ENV:") == SOAP_OK)
        return in->error = SOAP_TAG_MISMATCH;
    // An element with an id may be referred to: it is read and kept when its type is known.
    int type = 0;
    if (*in->id != '\0' && get_element_by_type(in, nullptr, &type) != nullptr) return in->error;
    in->peeked = 0;
    in->error = in->fignore != nullptr ? in->fignore(in, in->tag) : SOAP_OK;
    if (in->error != SOAP_OK || !in->body) return in->error;
    // Entered as the runtime enters an element with content, whose end takes the level back.
    if (++in->level > in->maxlevel) return in->error = SOAP_LEVEL;
    while (skip_element(in) == SOAP_OK) {
    }
    if (in->error != SOAP_NO_TAG) return in->error;
    in->error = SOAP_OK;
    return soap_element_end_in(in, nullptr);
}

void* instantiate_by_type(soap* in, int type, const char* /*typeName*/, const char* /*arrayType*/,
                          std::size_t* size) {
    switch (type) {
        case kSoapTypeTransferRequest: return allocate<_ns3__BOM_transfer_request>(in, -1, size);
        case kSoapTypeOperation: return allocate<_ns3__operation>(in, -1, size);
        case kSoapTypeBulkFiles: return allocate<_ns3__bulk_files>(in, -1, size);
        case kSoapTypeBulkFile: return allocate<_ns3__bulk_file>(in, -1, size);
        case kSoapTypeFileTransferRequest: return allocate<_ns3__file_transfer_request>(in, -1, size);
        case kSoapTypeFileTransferResponse: return allocate<_ns3__file_transfer_response>(in, -1, size);
        case kSoapTypeFault: return allocate<ns4__RequestManangerFaultType>(in, -1, size);
        case kSoapTypeString: return allocate<std::string>(in, -1, size);
        case kSoapTypeStringVector: return allocate<std::vector<std::string>>(in, -1, size);
        case kSoapTypeBulkFileVector: return allocate<std::vector<_ns3__bulk_file*>>(in, -1, size);
        default: return nullptr;
    }
}

int delete_by_type(soap* /*in*/, soap_clist* entry) {
    if (entry->ptr == nullptr) return SOAP_OK;
    return destroy_by_type(entry->type, entry->ptr, entry->size >= 0) ? SOAP_OK : SOAP_ERR;
}

void insert_into_container(int type, void* container, const void* value) {
    if (type == kSoapTypeStringVector)
        static_cast<std::vector<std::string>*>(container)->push_back(*static_cast<const std::string*>(value));
    else if (type == kSoapTypeBulkFileVector)
        static_cast<std::vector<_ns3__bulk_file*>*>(container)->push_back(
            const_cast<_ns3__bulk_file*>(static_cast<const _ns3__bulk_file*>(value)));
}

// ---- the messages ----

#define WF_SOAP_MESSAGE_COMMON(Class, typeNumber)                                \
    int Class::type_id() const { return typeNumber; }                           \
    int Class::put_element(soap* out, const char* tag, const char* type) const { \
        return put_message(out, *this, tag, type);                               \
    }                                                                            \
    Class* Class::get_element(soap* in, const char* tag, const char* type) {     \
        return get_message(in, this, tag, type);                                 \
    }                                                                            \
    Class* Class::read_element(soap* in, const char* tag, const char*) { return read_message(in, this, tag); } \
    Class::~Class() = default;

WF_SOAP_MESSAGE_COMMON(_ns3__BOM_transfer_request, kSoapTypeTransferRequest)
WF_SOAP_MESSAGE_COMMON(_ns3__operation, kSoapTypeOperation)
WF_SOAP_MESSAGE_COMMON(_ns3__bulk_files, kSoapTypeBulkFiles)
WF_SOAP_MESSAGE_COMMON(_ns3__bulk_file, kSoapTypeBulkFile)
WF_SOAP_MESSAGE_COMMON(_ns3__file_transfer_request, kSoapTypeFileTransferRequest)
WF_SOAP_MESSAGE_COMMON(_ns3__file_transfer_response, kSoapTypeFileTransferResponse)
WF_SOAP_MESSAGE_COMMON(ns4__RequestManangerFaultType, kSoapTypeFault)

#undef WF_SOAP_MESSAGE_COMMON

void _ns3__BOM_transfer_request::set_defaults(soap* in) {
    context = in;
    request_id.clear();
    operation = nullptr;
}

void _ns3__BOM_transfer_request::mark_references(soap* out) const {
    mark_string(out, request_id);
    mark_pointer(out, operation, kSoapTypeOperationPointer, kSoapTypeOperation);
}

int _ns3__BOM_transfer_request::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns3:request-id", kNoId, &request_id, kNoType) == SOAP_OK &&
               write_pointer(out, "ns3:operation", kNoId, operation, kNoType, kSoapTypeOperation) == SOAP_OK;
    });
}

void _ns3__operation::set_defaults(soap* in) {
    context = in;
    identifier.clear();
    source.clear();
    destination.clear();
    user_data = nullptr;
    operation_data = nullptr;
    type.clear();
    subtype.clear();
}

void _ns3__operation::mark_references(soap* out) const {
    mark_string(out, identifier);
    mark_string(out, source);
    mark_pointer(out, user_data, kSoapTypeStringPointer, kSoapTypeString);
    mark_pointer(out, operation_data, kSoapTypeStringPointer, kSoapTypeString);
}

int _ns3__operation::write_element(soap* out, const char* tag, int id, const char* typeName) const {
    // Attributes are set before the element starts, which writes them escaped.
    if (!type.empty()) (void)soap_set_attr(out, "type", type.c_str(), 1);
    if (!subtype.empty()) (void)soap_set_attr(out, "subtype", subtype.c_str(), 1);
    return write_message(out, *this, tag, id, typeName, [&] {
        return write_string(out, "ns3:identifier", kNoId, &identifier, kNoType) == SOAP_OK &&
               write_string(out, "ns3:source", kNoId, &source, kNoType) == SOAP_OK &&
               write_strings(out, "ns3:destination", destination) == SOAP_OK &&
               write_pointer(out, "ns3:user-data", kNoId, user_data, kNoType, kSoapTypeString) == SOAP_OK &&
               write_pointer(out, "ns3:operation-data", kNoId, operation_data, kNoType, kSoapTypeString) == SOAP_OK;
    });
}

void _ns3__bulk_files::set_defaults(soap* in) {
    context = in;
    bulk_file.clear();
    count = 0;
}

void _ns3__bulk_files::mark_references(soap* out) const {
    for (const _ns3__bulk_file* file : bulk_file) mark_target(out, file, kSoapTypeBulkFile);
}

int _ns3__bulk_files::write_element(soap* out, const char* tag, int id, const char* type) const {
    (void)soap_set_attr(out, "count", soap_int2s(out, count), 1);
    return write_message(out, *this, tag, id, type,
                         [&] { return write_bulk_files(out, "ns3:bulk-file", bulk_file) == SOAP_OK; });
}

void _ns3__bulk_file::set_defaults(soap* in) {
    context = in;
    source.clear();
    destination.clear();
}

void _ns3__bulk_file::mark_references(soap* out) const {
    mark_string(out, source);
    mark_string(out, destination);
}

int _ns3__bulk_file::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns3:source", kNoId, &source, kNoType) == SOAP_OK &&
               write_string(out, "ns3:destination", kNoId, &destination, kNoType) == SOAP_OK;
    });
}

void _ns3__file_transfer_request::set_defaults(soap* in) {
    context = in;
    request_id.clear();
    bulk_file = nullptr;
    operation = nullptr;
}

void _ns3__file_transfer_request::mark_references(soap* out) const {
    mark_string(out, request_id);
    mark_pointer(out, bulk_file, kSoapTypeBulkFilePointer, kSoapTypeBulkFile);
    mark_pointer(out, operation, kSoapTypeOperationPointer, kSoapTypeOperation);
}

int _ns3__file_transfer_request::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns3:request-id", kNoId, &request_id, kNoType) == SOAP_OK &&
               write_pointer(out, "ns3:bulk-file", kNoId, bulk_file, kNoType, kSoapTypeBulkFile) == SOAP_OK &&
               write_pointer(out, "ns3:operation", kNoId, operation, kNoType, kSoapTypeOperation) == SOAP_OK;
    });
}

void _ns3__file_transfer_response::set_defaults(soap* in) {
    context = in;
    request_id.clear();
    operation = nullptr;
    status.clear();
}

void _ns3__file_transfer_response::mark_references(soap* out) const {
    mark_string(out, request_id);
    mark_pointer(out, operation, kSoapTypeOperationPointer, kSoapTypeOperation);
    mark_string(out, status);
}

int _ns3__file_transfer_response::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns3:request-id", kNoId, &request_id, kNoType) == SOAP_OK &&
               write_pointer(out, "ns3:operation", kNoId, operation, kNoType, kSoapTypeOperation) == SOAP_OK &&
               write_string(out, "ns3:status", kNoId, &status, kNoType) == SOAP_OK;
    });
}

void ns4__RequestManangerFaultType::set_defaults(soap* in) {
    context = in;
    RootException.clear();
    Message.clear();
}

void ns4__RequestManangerFaultType::mark_references(soap* out) const {
    mark_string(out, RootException);
    mark_string(out, Message);
}

int ns4__RequestManangerFaultType::write_element(soap* out, const char* tag, int id, const char* type) const {
    return write_message(out, *this, tag, id, type, [&] {
        return write_string(out, "ns4:RootException", kNoId, &RootException, kNoType) == SOAP_OK &&
               write_string(out, "ns4:Message", kNoId, &Message, kNoType) == SOAP_OK;
    });
}

// ---- the operation's input ----

void ns1__bom_transfer_op::mark_references(soap* out) const {
    mark_pointer(out, request, kSoapTypeTransferRequestPointer, kSoapTypeTransferRequest);
}

int ns1__bom_transfer_op::put_element(soap* out, const char* tag, const char* type) const {
    const int id = soap_embed(out, this, nullptr, 0, kSoapTypeTransferOp);
    (void)write_element(out, tag, id, type);
    if (out->error != SOAP_OK) return out->error;
    return put_independent(out);
}

int ns1__bom_transfer_op::write_element(soap* out, const char* tag, int id, const char* type) const {
    if (soap_element_begin_out(out, tag, soap_embedded_id(out, id, this, kSoapTypeTransferOp), type)) return SOAP_OK;
    if (write_pointer(out, "ns3:BOM-transfer-request", kNoId, request, kNoType, kSoapTypeTransferRequest) == SOAP_OK)
        (void)soap_element_end_out(out, tag);
    return SOAP_OK;
}

// The operation's tag opens no element: the body's children are the record's own. The id,
// the reference and the content that the context holds at this point are those of the
// body's first child, which that child's reader takes; the record has no id of its own.
ns1__bom_transfer_op* ns1__bom_transfer_op::get_element(soap* in, const char* tag, const char* /*type*/) {
    if (soap_element_begin_in(in, tag, 0, nullptr)) return nullptr;
    auto* record = static_cast<ns1__bom_transfer_op*>(
        soap_id_enter(in, "", this, kSoapTypeTransferOp, sizeof(ns1__bom_transfer_op), nullptr, nullptr, nullptr,
                      nullptr));
    if (record == nullptr) return nullptr;
    if (in->alloced != 0) record->request = nullptr;
    std::vector<Field> fields = {pointer_field("ns3:BOM-transfer-request", record->request, false)};
    if (read_children(in, fields) != SOAP_OK || soap_element_end_in(in, tag) != SOAP_OK) return nullptr;
    return get_independent(in) == SOAP_OK ? record : nullptr;
}

// ---- the dispatchers ----

int put_element_by_type(soap* out, const void* object, const char* tag, int id, int type) {
    switch (type) {
        case kSoapTypeInt: return soap_outint(out, tag, id, static_cast<const int*>(object), "xsd:int", type);
        case kSoapTypeByte: return soap_outbyte(out, tag, id, static_cast<const char*>(object), "xsd:byte", type);
        case kSoapTypeText:
            return soap_outstring(out, tag, id, static_cast<char* const*>(object), "xsd:string", type);
        case kSoapTypeQName:
            return soap_outstring(out, "QName", id, static_cast<char* const*>(object), kNoType, type);
        case kSoapTypeTransferRequest:
            return write_target(out, "ns3:BOM-transfer-request", id,
                                static_cast<const _ns3__BOM_transfer_request*>(object), kNoType);
        case kSoapTypeOperation:
            return write_target(out, "ns3:operation", id, static_cast<const _ns3__operation*>(object), kNoType);
        case kSoapTypeBulkFiles:
            return write_target(out, "ns3:bulk-files", id, static_cast<const _ns3__bulk_files*>(object), kNoType);
        case kSoapTypeBulkFile:
            return write_target(out, "ns3:bulk-file", id, static_cast<const _ns3__bulk_file*>(object), kNoType);
        case kSoapTypeFileTransferRequest:
            return write_target(out, "ns3:file-transfer-request", id,
                                static_cast<const _ns3__file_transfer_request*>(object), kNoType);
        case kSoapTypeFileTransferResponse:
            return write_target(out, "ns3:file-transfer-response", id,
                                static_cast<const _ns3__file_transfer_response*>(object), kNoType);
        case kSoapTypeFault:
            return write_target(out, tag, id, static_cast<const ns4__RequestManangerFaultType*>(object),
                                "ns4:RequestManangerFaultType");
        case kSoapTypeString:
            return write_string(out, tag, id, static_cast<const std::string*>(object), "xsd:string");
        case kSoapTypeOperationPointer:
            return write_pointer(out, tag, id, *static_cast<_ns3__operation* const*>(object), "ns3:operation",
                                 kSoapTypeOperation);
        case kSoapTypeStringPointer:
            return write_pointer(out, tag, id, *static_cast<std::string* const*>(object), "xsd:string",
                                 kSoapTypeString);
        case kSoapTypeBulkFilePointer:
            return write_pointer(out, tag, id, *static_cast<_ns3__bulk_file* const*>(object), "ns3:bulk-file",
                                 kSoapTypeBulkFile);
        case kSoapTypeTransferRequestPointer:
            return write_pointer(out, tag, id, *static_cast<_ns3__BOM_transfer_request* const*>(object),
                                 "ns3:BOM-transfer-request", kSoapTypeTransferRequest);
        default: return SOAP_OK;
    }
}

void mark_element_by_type(soap* out, const void* object, int type) {
    switch (type) {
        case kSoapTypeTransferRequest:
            static_cast<const _ns3__BOM_transfer_request*>(object)->mark_references(out);
            break;
        case kSoapTypeOperation: static_cast<const _ns3__operation*>(object)->mark_references(out); break;
        case kSoapTypeBulkFiles: static_cast<const _ns3__bulk_files*>(object)->mark_references(out); break;
        case kSoapTypeBulkFile: static_cast<const _ns3__bulk_file*>(object)->mark_references(out); break;
        case kSoapTypeFileTransferRequest:
            static_cast<const _ns3__file_transfer_request*>(object)->mark_references(out);
            break;
        case kSoapTypeFileTransferResponse:
            static_cast<const _ns3__file_transfer_response*>(object)->mark_references(out);
            break;
        case kSoapTypeFault: static_cast<const ns4__RequestManangerFaultType*>(object)->mark_references(out); break;
        case kSoapTypeOperationPointer:
            mark_target(out, *static_cast<_ns3__operation* const*>(object), kSoapTypeOperation);
            break;
        case kSoapTypeStringPointer:
            mark_target(out, *static_cast<std::string* const*>(object), kSoapTypeString);
            break;
        case kSoapTypeBulkFilePointer:
            mark_target(out, *static_cast<_ns3__bulk_file* const*>(object), kSoapTypeBulkFile);
            break;
        case kSoapTypeBulkFileVector:
            for (const _ns3__bulk_file* file : *static_cast<const std::vector<_ns3__bulk_file*>*>(object))
                mark_target(out, file, kSoapTypeBulkFile);
            break;
        case kSoapTypeTransferRequestPointer:
            mark_target(out, *static_cast<_ns3__BOM_transfer_request* const*>(object), kSoapTypeTransferRequest);
            break;
        // Texts and lists of texts have nothing of their own to mark.
        default: break;
    }
}

int put_independent(soap* out) {
    // Only SOAP encoding writes shared objects apart; literal messages have none.
    if (out->version != 1 || out->encodingStyle == nullptr || (out->mode & (SOAP_XML_TREE | SOAP_XML_GRAPH)) != 0)
        return SOAP_OK;
    for (soap_plist* const& chain : out->pht)
        for (const soap_plist* entry = chain; entry != nullptr; entry = entry->next)
            if ((entry->mark1 == 2 || entry->mark2 == 2) &&
                put_element_by_type(out, entry->ptr, SOAP_MULTIREFTAG, entry->id, entry->type) != SOAP_OK)
                return out->error;
    return SOAP_OK;
}

// ---- the binding ----

namespace {

// The envelope with the operation's input as the body's content.
int put_envelope(soap* context, const ns1__bom_transfer_op& input) {
    if (soap_envelope_begin_out(context) || soap_putheader(context) || soap_body_begin_out(context) ||
        input.put_element(context, kOperationTag, kNoType) || soap_body_end_out(context) ||
        soap_envelope_end_out(context))
        return context->error;
    return SOAP_OK;
}

}  // namespace

BOMTransferSoapBinding::BOMTransferSoapBinding() : context(soap_new()), endpoint(kDefaultEndpoint) {
    if (context == nullptr) return;
    if (context->namespaces == nullptr) (void)soap_set_namespaces(context, namespaces);
    // A peer that closes early must fail the send, not end the host process with SIGPIPE.
    context->socket_flags = MSG_NOSIGNAL;
}

BOMTransferSoapBinding::~BOMTransferSoapBinding() {
    if (context == nullptr) return;
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
}

int BOMTransferSoapBinding::bom_transfer_op(_ns3__BOM_transfer_request* request) {
    if (context == nullptr) return kSoapNoContext;
    return send_bom_transfer_op(context, endpoint, nullptr, request);
}

int send_bom_transfer_op(soap* context, const char* endpoint, const char* action,
                         const _ns3__BOM_transfer_request* request) {
    if (endpoint == nullptr) endpoint = kDefaultEndpoint;
    if (action == nullptr) action = kDefaultAction;
    ns1__bom_transfer_op input;
    input.request = const_cast<_ns3__BOM_transfer_request*>(request);
    soap_begin(context);
    context->encodingStyle = nullptr;
    soap_serializeheader(context);
    input.mark_references(context);
    // The length goes into the HTTP header, so the envelope is written once to count it.
    if (soap_begin_count(context)) return soap_closesock(context);
    if ((context->mode & SOAP_IO_LENGTH) != 0) (void)put_envelope(context, input);
    if (soap_end_count(context)) return soap_closesock(context);
    // The caller waits for the peer to take the request: no write lock of the store may be
    // held meanwhile, so the engine's open frames are rolled back before it and taken up
    // again after it. A store that cannot keep their work sends nothing; either failure
    // answers the store's code, which is on the error stack.
    platform::store::OutsideWait wait;
    if (wait.code() != 0) return wait.code();
    int result = SOAP_OK;
    if (soap_connect(context, endpoint, action) || put_envelope(context, input) || soap_end_send(context))
        result = soap_closesock(context);
    if (const int code = wait.resume(); code != 0) return code;
    return result;
}

int recv_bom_transfer_op(soap* in, ns1__bom_transfer_op* message) {
    message->request = nullptr;
    soap_begin(in);
    if (soap_begin_recv(in) || soap_envelope_begin_in(in) || soap_recv_header(in) || soap_body_begin_in(in))
        return soap_closesock(in);
    (void)message->get_element(in, kOperationTag, nullptr);
    // A body without the operation's content, among the body's own children.
    if (in->error == SOAP_TAG_MISMATCH && in->level == 2) in->error = SOAP_NO_METHOD;
    if (in->error == SOAP_OK)
        (void)(soap_body_end_in(in) || soap_envelope_end_in(in) || skip_attachments(in) || soap_end_recv(in));
    return soap_closesock(in);
}

int skip_attachments(soap* in) {
    if ((in->mode & SOAP_ENC_DIME) == 0) return SOAP_OK;
    while ((in->dime.flags & SOAP_DIME_CF) != 0) {
        if (soap_getdimehdr(in)) return in->error;
        if (soap_move(in, in->dime.size)) return in->error = SOAP_EOF;
    }
    // Records are padded to four bytes.
    if (soap_move(in, ((in->dime.size + 3) & ~static_cast<std::size_t>(3)) - soap_tell(in))) return in->error = SOAP_EOF;
    while (soap_getdime(in) == SOAP_OK && in->dime.id != nullptr) (void)soap_lookup_type(in, in->dime.id);
    if (in->error == SOAP_DIME_END) in->error = SOAP_OK;
    return in->error;
}

int send_bom_transfer_extract(const char* endpoint, const BOMTransferExtract& extract, std::string* fault) {
    BOMTransferSoapBinding binding;
    binding.endpoint = endpoint;
    std::string userData;
    std::string operationData = EPM__text_or_empty(extract.operationData);
    _ns3__operation operation;
    operation.type = kOperationType;
    operation.subtype = kOperationSubtype;
    operation.identifier = EPM__text_or_empty(extract.identifier);
    operation.source = EPM__text_or_empty(extract.source);
    operation.destination.emplace_back(EPM__text_or_empty(extract.destination));
    operation.user_data = &userData;
    operation.operation_data = &operationData;
    _ns3__BOM_transfer_request request;
    request.request_id = EPM__text_or_empty(extract.requestId);
    request.operation = &operation;

    const int result = binding.bom_transfer_op(&request);
    if (result == SOAP_OK || binding.context == nullptr) return result;
    // The store's code, stored by the store (the action's work could not be kept for the
    // wait on the service or taken up after it), is no fault of the service: the runtime
    // has none to print, whatever became of the request.
    if (platform::store::lost_transaction_code() != 0) return result;
    soap_print_fault(binding.context, stderr);
    soap_print_fault_location(binding.context, stderr);
    if (fault != nullptr) *fault = EPM__text_or_empty(soap_fault_string(binding.context));
    return result;
}

// ---- what the runtime library expects of its client ----
//
// The client declares no SOAP header and reads no fault, so the header hooks have nothing
// to do. A fault is kept as SOAP 1.1 texts in the context's memory, which the runtime
// fills when a call fails and prints on demand.

extern "C" {

// The namespace prefixes of the service, the runtime's table for every context. The
// runtime declares them all on the envelope and resolves incoming prefixes by the "in"
// patterns of the standard ones.
WF_SOAP_HOOK Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns4", WF_SOAP_SERVICE_HOST "/webservices/2005-06/schemas/WSFaults", nullptr, nullptr},
    {"ns1", WF_SOAP_SERVICE_HOST "/hubgate/transfer/webservice/2005-12", nullptr, nullptr},
    {"ns3", WF_SOAP_SERVICE_HOST "/hubgate/transfer/2005-12", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

WF_SOAP_HOOK void* soap_getelement(soap* context, const char* tag, int* type) {
    return get_element_by_type(context, tag, type);
}

WF_SOAP_HOOK int soap_putelement(soap* context, const void* object, const char* tag, int id, int type) {
    return put_element_by_type(context, object, tag, id, type);
}

WF_SOAP_HOOK void soap_markelement(soap* context, const void* object, int type) {
    mark_element_by_type(context, object, type);
}

// The client makes no deep copies; an object the runtime hands back is deleted by its type.
WF_SOAP_HOOK void* soap_dupelement(soap* /*context*/, const void* /*object*/, int /*type*/) { return nullptr; }
WF_SOAP_HOOK void soap_delelement(const void* object, int type) {
    if (object != nullptr) (void)destroy_by_type(type, const_cast<void*>(object), false);
}

}  // extern "C"

// The fault the runtime describes a failed call with.
struct SOAP_ENV__Fault {
    const char* faultcode;
    const char* faultstring;
    const char* detail;
};

WF_SOAP_HOOK void soap_header(soap* /*context*/) {}

WF_SOAP_HOOK void soap_fault(soap* context) {
    if (context->fault != nullptr) return;
    // Released with the context's other memory by soap_end, which forgets the pointer.
    context->fault = static_cast<SOAP_ENV__Fault*>(soap_malloc(context, sizeof(SOAP_ENV__Fault)));
    if (context->fault != nullptr) std::memset(context->fault, 0, sizeof(SOAP_ENV__Fault));
}

WF_SOAP_HOOK void soap_serializefault(soap* /*context*/) {}
WF_SOAP_HOOK void soap_serializeheader(soap* /*context*/) {}
WF_SOAP_HOOK int soap_putheader(soap* /*context*/) { return SOAP_OK; }
WF_SOAP_HOOK int soap_getheader(soap* /*context*/) { return SOAP_OK; }
// The client answers no requests, so it never sends a fault, and it reads no responses.
WF_SOAP_HOOK int soap_putfault(soap* /*context*/) { return SOAP_OK; }
// Nonzero: no fault was read.
WF_SOAP_HOOK int soap_getfault(soap* /*context*/) { return SOAP_NO_DATA; }

WF_SOAP_HOOK const char** soap_faultcode(soap* context) {
    soap_fault(context);
    return context->fault != nullptr ? &context->fault->faultcode : nullptr;
}
// SOAP 1.1 has no sub-codes: the code stands for both.
WF_SOAP_HOOK const char** soap_faultsubcode(soap* context) { return soap_faultcode(context); }
WF_SOAP_HOOK const char** soap_faultstring(soap* context) {
    soap_fault(context);
    return context->fault != nullptr ? &context->fault->faultstring : nullptr;
}
WF_SOAP_HOOK const char** soap_faultdetail(soap* context) {
    soap_fault(context);
    return context->fault != nullptr ? &context->fault->detail : nullptr;
}
WF_SOAP_HOOK const char* soap_fault_subcode(soap* context) {
    return context->fault != nullptr ? context->fault->faultcode : nullptr;
}
WF_SOAP_HOOK const char* soap_fault_string(soap* context) {
    const char** text = soap_faultstring(context);
    return text != nullptr ? *text : nullptr;
}
WF_SOAP_HOOK const char* soap_fault_detail(soap* context) {
    const char** text = soap_faultdetail(context);
    return text != nullptr ? *text : nullptr;
}

#endif  // !WF_RELEASE9
