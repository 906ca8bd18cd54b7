// The transfer service's messages read back by the SOAP runtime from a string: the
// one-way message as the writer puts it on the wire, children in any order, the runtime's
// strict mode, elements of no known kind, references resolved after the fact, and
// malformed input; whatever the runtime allocated goes with the context's clean-up. The
// earlier release has no SOAP client.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <stdsoap2.h>

#include <sstream>
#include <string>
#include <vector>

#include "epm/code/bom_transfer_soap_client.h"

namespace {

// Every prefix of the client's namespace table declared on the first element of `xml`.
std::string declared(const std::string& xml) {
    // The declarations go in right after the element's name, so attributes already there stay
    // behind them: for "<n id=..." the search starts past the bracket, stops at the space at index
    // 2, and the text becomes "<n", the declarations, then " id=...". The text must begin with an
    // element whose name is followed by a space, ">" or "/"; without one, the second substr
    // throws.
    std::string declarations;
    // The table has no length of its own; an entry with a null id ends it.
    for (const Namespace* entry = namespaces; entry->id != nullptr; ++entry)
        declarations += std::string(" xmlns:") + entry->id + "=\"" + entry->ns + "\"";
    const std::size_t nameEnd = xml.find_first_of(" >/", 1);
    return xml.substr(0, nameEnd) + declarations + xml.substr(nameEnd);
}

// The prefixes are declared on the envelope, so whatever stands in the body inherits them and
// needs no declarations of its own.
std::string envelope(const std::string& body) {
    return declared("<SOAP-ENV:Envelope><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// A context of its own reading a text, in the runtime's strict mode when asked.
class SoapInput {
public:
    // The strict flag is set here, before any test starts to receive, so the whole text is read
    // under the same rules.
    explicit SoapInput(const std::string& text, bool strict = false) : in_(text), context_(soap_new()) {
        context_->is = &in_;
        if (strict) soap_set_imode(context_, SOAP_XML_STRICT);
    }
    ~SoapInput() {
        // The order matters: soap_destroy deletes the C++ objects the context manages, soap_end
        // frees its remaining data, and soap_free releases the context itself. Messages and
        // strings the runtime allocated while reading are gone after this, so a test must look at
        // them while its SoapInput is alive.
        soap_destroy(context_);
        soap_end(context_);
        soap_free(context_);
    }
    // A copy would free the same context twice, and its context would still read from the first
    // object's stream.
    SoapInput(const SoapInput&) = delete;
    SoapInput& operator=(const SoapInput&) = delete;

    soap* context() { return context_; }
    int error() const { return context_->error; }

    // One element read into `message` (its class's get); null with the code in the context.
    template <class Message>
    Message* element(Message& message, const char* tag) {
        // Clears what an earlier use left in the context before the receive begins.
        soap_begin(context_);
        if (soap_begin_recv(context_) != SOAP_OK) return nullptr;
        Message* got = message.get_element(context_, tag, nullptr);
        // The end of the receive counts as part of the read: a failure there also answers null,
        // although the element itself was read. After a null from get_element it is left out, and
        // the code of the failed read stays in the context for error().
        if (got != nullptr && soap_end_recv(context_) != SOAP_OK) return nullptr;
        return got;
    }

private:
    // Declared before the context, which keeps a plain pointer to it. The destructor's body frees
    // the context while the stream still exists.
    std::istringstream in_;
    soap* context_;
};

// The one-way message as the writer frames it, into a string.
std::string written(const _ns3__BOM_transfer_request& request) {
    std::ostringstream out;
    soap* context = soap_new();
    context->os = &out;
    ns1__bom_transfer_op input;
    // The wrapper's field is a pointer to non-const, but writing merely reads through it. The
    // wrapper borrows the request, which must live until the text is finished.
    input.request = const_cast<_ns3__BOM_transfer_request*>(&request);
    soap_begin(context);
    // A null encoding style selects literal messages. It is set before the references are marked,
    // so marking and writing work in the same style.
    context->encodingStyle = nullptr;
    input.mark_references(context);
    // The checks are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning a string does not allow. It also means the clean-up below runs after a
    // failed step.
    EXPECT_EQ(soap_begin_send(context), SOAP_OK);
    EXPECT_EQ(soap_envelope_begin_out(context), SOAP_OK);
    EXPECT_EQ(soap_putheader(context), SOAP_OK);
    EXPECT_EQ(soap_body_begin_out(context), SOAP_OK);
    // The leading minus keeps the wrapper's own tags out of the text, so the request element
    // stands directly in the body, where the reader looks for it.
    EXPECT_EQ(input.put_element(context, "-ns1:bom-transfer-op", ""), SOAP_OK);
    EXPECT_EQ(soap_body_end_out(context), SOAP_OK);
    EXPECT_EQ(soap_envelope_end_out(context), SOAP_OK);
    EXPECT_EQ(soap_end_send(context), SOAP_OK);
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
    // The text belongs to the stream and not to the context, so it can still be taken after the
    // context is freed.
    return out.str();
}

TEST(BomTransferReading, WhatTheWriterSentIsReceivedAsItWas) {
    // Present but empty: the writer sends an element without text, and the reader must give back a
    // pointer to an empty string, not null.
    std::string userData;
    // Holds characters that XML reserves, so it comes back unchanged only if the writer escapes
    // them and the reader undoes it.
    std::string operationData = "level=2 & <all>";
    _ns3__operation operation;
    operation.type = "BOMTransfer";
    operation.subtype = "Extract";
    operation.identifier = "PRT-1/A";
    operation.source = "site A";
    operation.destination = {"site B", "site C"};
    operation.user_data = &userData;
    operation.operation_data = &operationData;
    _ns3__BOM_transfer_request request;
    request.request_id = "R-17";
    request.operation = &operation;
    const std::string message = written(request);

    // One text is read both ways. Passing in strict mode shows that the writer's order of children
    // and its attributes satisfy the tighter rules, not just the lenient reader.
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        SoapInput input(message, strict);
        ns1__bom_transfer_op received;
        ASSERT_EQ(recv_bom_transfer_op(input.context(), &received), SOAP_OK) << message;
        ASSERT_NE(received.request, nullptr);
        EXPECT_EQ(received.request->request_id, "R-17");
        // The runtime allocated the request, so it carries the context it was read under, and its
        // lifetime ends with that context.
        EXPECT_EQ(received.request->context, input.context());
        const _ns3__operation* got = received.request->operation;
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->type, "BOMTransfer");
        EXPECT_EQ(got->subtype, "Extract");
        EXPECT_EQ(got->identifier, "PRT-1/A");
        EXPECT_EQ(got->source, "site A");
        EXPECT_EQ(got->destination, (std::vector<std::string>{"site B", "site C"}));
        ASSERT_NE(got->user_data, nullptr);
        EXPECT_EQ(*got->user_data, "");
        ASSERT_NE(got->operation_data, nullptr);
        EXPECT_EQ(*got->operation_data, "level=2 & <all>");
    }
}

TEST(BomTransferReading, ChildrenInAnyOrderAndTheStrictModesRules) {
    // The two destinations are split by the source, and the unknown child has a child of its own:
    // skipping it has to pass over the whole subtree for the identifier after it to be found.
    const std::string reordered = declared(
        "<ns3:operation subtype=\"Extract\" type=\"BOMTransfer\"><ns3:operation-data>d</ns3:operation-data>"
        "<ns3:destination>b</ns3:destination><ns3:source>s</ns3:source><ns3:destination>c</ns3:destination>"
        "<ns3:unknown><ns3:deeper>x</ns3:deeper></ns3:unknown><ns3:identifier>i</ns3:identifier></ns3:operation>");
    // Outside strict mode the first identifier fills the field and the second is passed over like
    // an unknown child, so the first value wins.
    const std::string repeated = declared(
        "<ns3:operation type=\"T\" subtype=\"S\"><ns3:identifier>first</ns3:identifier>"
        "<ns3:identifier>second</ns3:identifier><ns3:source>s</ns3:source></ns3:operation>");
    // Unknown children are skipped outside strict mode, but an element of the envelope's namespace
    // is refused in both modes.
    const std::string envelopeChild = declared(
        "<ns3:operation type=\"T\" subtype=\"S\"><ns3:identifier>i</ns3:identifier><ns3:source>s</ns3:source>"
        "<SOAP-ENV:Header/></ns3:operation>");
    // Type and subtype are required in strict mode alone; the lenient read succeeds without them.
    const std::string noAttributes =
        declared("<ns3:operation><ns3:identifier>i</ns3:identifier><ns3:source>s</ns3:source></ns3:operation>");
    // The xsi:type attribute contradicts the text the field expects. That is a type error in both
    // modes, even though "1" would do as a text.
    const std::string wrongType = declared(
        "<ns3:operation type=\"T\" subtype=\"S\"><ns3:identifier xsi:type=\"xsd:int\">1</ns3:identifier>"
        "<ns3:source>s</ns3:source></ns3:operation>");
    const struct {
        const char* what;
        const std::string& text;
        int lenient;  // the code outside strict mode
        int strict;
        // Null marks the cases in which the lenient read fails as well, so there are no fields to
        // compare.
        const char* identifier;  // outside strict mode
    } cases[] = {
        {"reordered, an unknown child among them", reordered, SOAP_OK, SOAP_TAG_MISMATCH, "i"},
        {"an identifier repeated", repeated, SOAP_OK, SOAP_TAG_MISMATCH, "first"},
        {"an envelope element inside", envelopeChild, SOAP_TAG_MISMATCH, SOAP_TAG_MISMATCH, nullptr},
        {"the attributes missing", noAttributes, SOAP_OK, SOAP_REQUIRED, "i"},
        {"a text typed as a number", wrongType, SOAP_TYPE, SOAP_TYPE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool strict : {false, true}) {
            SoapInput input(c.text, strict);
            _ns3__operation operation;
            _ns3__operation* got = input.element(operation, "ns3:operation");
            EXPECT_EQ(input.error(), strict ? c.strict : c.lenient) << (strict ? "strict" : "lenient");
            // Strict reads are judged by their code alone; the fields are compared after a
            // successful lenient read.
            if (strict || c.identifier == nullptr) continue;
            // The element is read into the object handed in, not into a new one from the context.
            ASSERT_EQ(got, &operation);
            EXPECT_EQ(operation.identifier, c.identifier);
            EXPECT_EQ(operation.source, "s");
        }
    }
    // Every field of the reordered operation found its place.
    SoapInput input(reordered);
    // A fresh object, because the one in the loop is gone and several of its reads were meant to
    // fail.
    _ns3__operation operation;
    ASSERT_NE(input.element(operation, "ns3:operation"), nullptr);
    EXPECT_EQ(operation.type, "BOMTransfer");
    EXPECT_EQ(operation.subtype, "Extract");
    EXPECT_EQ(operation.destination, (std::vector<std::string>{"b", "c"}));
    // No user-data element was in the text, so the pointer stays null; an empty element would give
    // a pointer to an empty string instead.
    EXPECT_EQ(operation.user_data, nullptr);
    ASSERT_NE(operation.operation_data, nullptr);
    EXPECT_EQ(*operation.operation_data, "d");
}

TEST(BomTransferReading, RequiredFieldsAndCountsOfTheOtherMessages) {
    // The operation is missing altogether. Strict mode reports an occurrence error, while the
    // lenient read succeeds and leaves the pointer null, so a caller in lenient mode has to test
    // it before use.
    const std::string withoutOperation =
        declared("<ns3:BOM-transfer-request><ns3:request-id>r</ns3:request-id></ns3:BOM-transfer-request>");
    for (const bool strict : {false, true}) {
        SoapInput input(withoutOperation, strict);
        _ns3__BOM_transfer_request request;
        _ns3__BOM_transfer_request* got = input.element(request, "ns3:BOM-transfer-request");
        EXPECT_EQ(input.error(), strict ? SOAP_OCCURS : SOAP_OK);
        if (!strict) {
            EXPECT_EQ(got, &request);
            EXPECT_EQ(request.request_id, "r");
            EXPECT_EQ(request.operation, nullptr);
        }
    }

    const struct {
        const char* what;
        std::string text;
        int code;
        // Compared after a successful read only. Without the attribute the count is 0, and that is
        // no error; "two" fails with a type error.
        int count;
        std::vector<std::string> sources;
    } cases[] = {
        {"a count and two files",
         "<ns3:bulk-files count=\"2\"><ns3:bulk-file><ns3:source>a</ns3:source><ns3:destination>b</ns3:destination>"
         "</ns3:bulk-file><ns3:bulk-file><ns3:source>c</ns3:source><ns3:destination>d</ns3:destination>"
         "</ns3:bulk-file></ns3:bulk-files>",
         SOAP_OK, 2, {"a", "c"}},
        {"no count", "<ns3:bulk-files></ns3:bulk-files>", SOAP_OK, 0, {}},
        {"a count that is no number", "<ns3:bulk-files count=\"two\"></ns3:bulk-files>", SOAP_TYPE, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoapInput input(declared(c.text));
        // The object starts with its defaults; the returned pointer is ignored because the code in
        // the context decides each case.
        _ns3__bulk_files files;
        (void)input.element(files, "ns3:bulk-files");
        EXPECT_EQ(input.error(), c.code);
        if (c.code != SOAP_OK) continue;
        EXPECT_EQ(files.count, c.count);
        std::vector<std::string> sources;
        // A null entry becomes the text "<null>", so it shows up as a difference in the comparison
        // below instead of being dereferenced.
        for (const _ns3__bulk_file* file : files.bulk_file) sources.push_back(file != nullptr ? file->source : "<null>");
        EXPECT_EQ(sources, c.sources);
    }
}

TEST(BomTransferReading, ElementsAreReadByTheirTypeOrTagAndOthersRefused) {
    const struct {
        const char* what;
        std::string text;
        // The type is reported even when the value cannot be read: for "four" typed as xsd:int it
        // is the int's number, the code is SOAP_TYPE and the result is null.
        int type;  // 0: nothing read
        int code;
    } cases[] = {
        {"bulk files by their type attribute", "<files xsi:type=\"ns3:bulk-files\" count=\"1\"></files>",
         kSoapTypeBulkFiles, SOAP_OK},
        {"an operation by its tag", "<ns3:operation><ns3:identifier>i</ns3:identifier></ns3:operation>",
         kSoapTypeOperation, SOAP_OK},
        {"the fault detail by its type", "<detail xsi:type=\"ns4:RequestManangerFaultType\"></detail>", kSoapTypeFault,
         SOAP_OK},
        {"a number", "<n xsi:type=\"xsd:int\">42</n>", kSoapTypeInt, SOAP_OK},
        {"a byte", "<n xsi:type=\"xsd:byte\">-7</n>", kSoapTypeByte, SOAP_OK},
        {"a qualified name by its tag", "<QName>ns3:x</QName>", kSoapTypeQName, SOAP_OK},
        {"a number that is none", "<n xsi:type=\"xsd:int\">four</n>", kSoapTypeInt, SOAP_TYPE},
        {"neither type nor tag known", "<ns3:nothing xsi:type=\"ns3:nothing\"/>", 0, SOAP_TAG_MISMATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoapInput input(declared(c.text));
        ASSERT_EQ(soap_begin_recv(input.context()), SOAP_OK);
        // Starts at a value no case expects, so the 0 of the last case must have been written by
        // the call.
        int type = -1;
        void* got = get_element_by_type(input.context(), nullptr, &type);
        EXPECT_EQ(input.error(), c.code);
        EXPECT_EQ(type, c.type);
        // A result comes back exactly when the element's kind was recognised and its value could
        // be read.
        EXPECT_EQ(got != nullptr, c.type != 0 && c.code == SOAP_OK);
        // The count is taken as the attribute gives it: the element says 1 and holds no file, and
        // the read still succeeds.
        if (c.type == kSoapTypeBulkFiles) {
            EXPECT_EQ(static_cast<_ns3__bulk_files*>(got)->count, 1);
        }
        if (got == nullptr) continue;
        // The result is an untyped pointer, so the reported number decides the cast: an int here,
        // a single char for the byte, and a character string for the qualified name.
        if (c.type == kSoapTypeInt) {
            EXPECT_EQ(*static_cast<int*>(got), 42);
        }
        if (c.type == kSoapTypeByte) {
            EXPECT_EQ(*static_cast<char*>(got), -7);
        }
        if (c.type == kSoapTypeQName) {
            EXPECT_STREQ(static_cast<char*>(got), "ns3:x");
        }
    }
}

TEST(BomTransferReading, AnIdGivenTwiceIsRefusedAndNamed) {
    // The second element claims an id the first one holds: the runtime refuses it and
    // names the id in the context, which must not be read from the place it is copied to.
    const struct {
        const char* what;
        // Both elements carry the id "x". The last two cases pair different kinds, since the clash
        // is refused whatever the types are.
        std::string first;
        std::string second;
    } cases[] = {
        {"a number", "<n id=\"x\" xsi:type=\"xsd:int\">1</n>", "<m id=\"x\" xsi:type=\"xsd:int\">2</m>"},
        {"a byte", "<n id=\"x\" xsi:type=\"xsd:byte\">1</n>", "<m id=\"x\" xsi:type=\"xsd:byte\">2</m>"},
        {"a qualified name", "<QName id=\"x\">a</QName>", "<QName id=\"x\">b</QName>"},
        {"a text", "<t id=\"x\" xsi:type=\"xsd:string\">a</t>", "<u id=\"x\" xsi:type=\"xsd:string\">b</u>"},
        {"a number, then a name", "<n id=\"x\" xsi:type=\"xsd:int\">1</n>", "<QName id=\"x\">b</QName>"},
        {"an operation, then a name", "<ns3:operation id=\"x\"></ns3:operation>", "<QName id=\"x\">b</QName>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoapInput input(declared("<all>" + c.first + c.second + "</all>"));
        // Outside an envelope the runtime takes ids in its graph mode only.
        soap_set_imode(input.context(), SOAP_XML_GRAPH);
        ASSERT_EQ(soap_begin_recv(input.context()), SOAP_OK);
        // Enters the enclosing element, so that the two calls below read its children one after
        // the other within a single document.
        ASSERT_EQ(soap_element_begin_in(input.context(), "all", 0, nullptr), SOAP_OK);
        int type = 0;
        // The first element succeeds and takes the id; without that the next call would have
        // nothing to clash with.
        ASSERT_NE(get_element_by_type(input.context(), nullptr, &type), nullptr);
        EXPECT_EQ(get_element_by_type(input.context(), nullptr, &type), nullptr);
        EXPECT_EQ(input.error(), SOAP_DUPLICATE_ID);
        // The graph mode keeps an id with the mark of a reference to it.
        EXPECT_STREQ(input.context()->id, "#x");
    }
}

TEST(BomTransferReading, TheBodyHoldsTheRequestOrTheStrictModeRefusesIt) {
    // Begins inside the request and ends with its closing tag, so each case can put its own start
    // tag in front, with or without an id.
    const std::string refersToOperation =
        "<ns3:request-id>r</ns3:request-id><ns3:operation href=\"#op\"/></ns3:BOM-transfer-request>";
    const std::string request = "<ns3:BOM-transfer-request>" + refersToOperation;
    // The id "op" answers the request's "#op". The value "later" shows at the end that the pointer
    // was resolved to this element.
    const std::string operation =
        "<ns3:operation id=\"op\"><ns3:identifier>later</ns3:identifier><ns3:source>s</ns3:source></ns3:operation>";
    const struct {
        const char* what;
        std::string text;
        bool strict;
        int code;  // -1: any failure of the runtime
        // Kept apart from the code because an OK does not promise a request: a body holding just
        // another element is accepted in lenient mode and leaves the pointer null. Strict mode
        // answers the same body with SOAP_NO_METHOD.
        bool received;
    } cases[] = {
        // The request refers to an operation that follows it in the body.
        {"a request referring ahead", envelope(request + operation), false, SOAP_OK, true},
        // The body's first child is no id of the operation's record: ids and references are
        // read in any order.
        {"a request referring back", envelope(operation + request), false, SOAP_OK, true},
        {"a request with an id of its own",
         envelope("<ns3:BOM-transfer-request id=\"rq\">" + refersToOperation + operation), false, SOAP_OK, true},
        {"a request given by reference",
         envelope("<ns3:BOM-transfer-request href=\"#rq\"/><ns3:BOM-transfer-request id=\"rq\">" +
                  refersToOperation + operation),
         false, SOAP_OK, true},
        {"another element only", envelope("<ns3:bulk-file></ns3:bulk-file>"), false, SOAP_OK, false},
        {"another element only, strict", envelope("<ns3:bulk-file></ns3:bulk-file>"), true, SOAP_NO_METHOD, false},
        {"a must-understand element", envelope("<ns3:x SOAP-ENV:mustUnderstand=\"1\"/>"), false, SOAP_MUSTUNDERSTAND,
         false},
        {"malformed", envelope("<ns3:BOM-transfer-request><ns3:request-id>r</ns3:source>"), false, -1, false},
        {"truncated", envelope("<ns3:BOM-transfer-request><ns3:request-id>r").substr(0, 120), false, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoapInput input(c.text, c.strict);
        ns1__bom_transfer_op received;
        const int code = recv_bom_transfer_op(input.context(), &received);
        if (c.code == -1) {
            // The runtime's own code; what it had read by then is the context's to free.
            EXPECT_NE(code, SOAP_OK);
            // After such a failure nothing is assumed about what the wrapper holds.
            continue;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(received.request != nullptr, c.received);
        // A failed EXPECT does not leave the test, so the pointer is tested again before it is
        // used.
        if (!c.received || received.request == nullptr) continue;
        EXPECT_EQ(received.request->request_id, "r");
        // References must be resolved by the time the receive returns, whether the operation stood
        // before or after the request.
        ASSERT_NE(received.request->operation, nullptr);
        EXPECT_EQ(received.request->operation->identifier, "later");
    }
}

TEST(BomTransferReading, TheRuntimeAllocatesAndDeletesByTypeNumber) {
    // Nothing is read here; the context serves just to allocate and clean up.
    SoapInput input("");
    std::size_t size = 0;
    auto* operation = static_cast<_ns3__operation*>(
        instantiate_by_type(input.context(), kSoapTypeOperation, "ns3:operation", nullptr, &size));
    ASSERT_NE(operation, nullptr);
    // The size reported is that of one object, as no array was asked for.
    EXPECT_EQ(size, sizeof(_ns3__operation));
    EXPECT_EQ(operation->context, input.context());
    // Pointer types and unknown numbers have no object to create, so both answer null.
    EXPECT_EQ(instantiate_by_type(input.context(), kSoapTypeOperationPointer, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(instantiate_by_type(input.context(), 16, nullptr, nullptr, nullptr), nullptr);

    // An entry read before its id was known is appended when it is resolved.
    std::vector<std::string> texts = {"a"};
    const std::string text = "b";
    // The first number names a string vector, so "b" is appended. The second names a plain string,
    // which is no container, and the call leaves the vector as it was: the result is a and b, not
    // a, b, b.
    insert_into_container(kSoapTypeStringVector, &texts, &text);
    insert_into_container(kSoapTypeString, &texts, &text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
    // What was allocated goes with the context's clean-up (the sanitizer sees no leak).
}

}  // namespace

#endif  // !WF_RELEASE9
