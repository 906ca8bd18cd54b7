// The transfer service's message types written by the SOAP runtime into a string: the
// elements and attributes each writes, absent and empty optional parts, markup escaped,
// the dispatcher by type number, nothing written apart for literal messages, and the
// defaults. The earlier release has no SOAP client.

#include <gtest/gtest.h>

#if !WF_RELEASE9

#include <stdsoap2.h>

#include <functional>
#include <sstream>
#include <string>

#include "epm/code/bom_transfer_soap_client.h"

namespace {

// A context of its own writing into a string, as the runtime writes a message body.
class SoapText {
public:
    // The context keeps a plain pointer to the stream, which is a member declared before it and
    // still exists when the destructor frees the context.
    SoapText() : context_(soap_new()) { context_->os = &out_; }
    ~SoapText() {
        soap_destroy(context_);
        soap_end(context_);
        soap_free(context_);
    }
    // Two copies would free one context twice, and the copy would go on writing into the first
    // object's stream.
    SoapText(const SoapText&) = delete;
    SoapText& operator=(const SoapText&) = delete;

    soap* context() { return context_; }

    // What `put` wrote, and the code it answered.
    std::string write(const std::function<int(soap*)>& put, int* code = nullptr) {
        // Drops the text of an earlier call, so one SoapText can write several messages and each
        // result stands alone.
        out_.str("");
        EXPECT_EQ(soap_begin_send(context_), SOAP_OK);
        const int answer = put(context_);
        // Handed out rather than checked here, since what the writer should answer is for the test
        // to say.
        if (code != nullptr) *code = answer;
        // Ending the send flushes what the runtime still buffers, so the stream must not be read
        // before it.
        EXPECT_EQ(soap_end_send(context_), SOAP_OK);
        return without_declarations(out_.str());
    }
    template <class Message>
    std::string put(const Message& message, const char* tag) {
        // The message is captured by reference, which is enough because write() runs the function
        // before it returns.
        return write([&](soap* context) { return message.put_element(context, tag, ""); });
    }

private:
    // Written on its own, the first element carries the XML declaration before it and the
    // namespace table's prefixes; the message itself is what follows.
    static std::string without_declarations(std::string text) {
        // Removes the declaration up to and including its line break. Without a line break, find
        // gives npos, adding 1 makes it 0, and nothing is erased.
        if (text.rfind("<?xml", 0) == 0) text.erase(0, text.find('\n') + 1);
        // Each pass erases one declaration and searches on from the same place, where the rest has
        // moved up. In <n xmlns:a="u">1</n> the match is at 2 and the quotes at 11 and 13, so 13 +
        // 1 - 2 = 12 characters go and <n>1</n> remains. Texts under test must not contain "
        // xmlns:" themselves, as it would be cut out too.
        for (std::size_t at = text.find(" xmlns:"); at != std::string::npos; at = text.find(" xmlns:", at)) {
            const std::size_t open = text.find('"', at);
            text.erase(at, text.find('"', open + 1) + 1 - at);
        }
        return text;
    }

    std::ostringstream out_;
    soap* context_;
};

TEST(BomTransferSerializers, AnOperationWritesItsAttributesAndOptionalElementsOnlyWhenSet) {
    // An optional element depends on its pointer, not on its text: null writes no element, while a
    // pointer to this empty string writes an empty one.
    std::string empty;
    std::string data = "level=2";
    // Identifier and source are no optional parts: they are written as empty elements even when
    // nothing was set.
    _ns3__operation bare;
    _ns3__operation full;
    full.type = "BOMTransfer";
    full.subtype = "Extract";
    full.identifier = "PRT-1";
    full.source = "here";
    // Each entry becomes an element of its own, in the vector's order, with no element around
    // them.
    full.destination = {"one", "two", "three"};
    full.user_data = &empty;
    full.operation_data = &data;
    // Shows that the attributes are independent: the subtype is written although the type is
    // missing.
    _ns3__operation subtypeOnly;
    subtypeOnly.subtype = "Extract";
    subtypeOnly.operation_data = &empty;

    const struct {
        const char* name;
        const _ns3__operation* operation;
        const char* xml;
    } cases[] = {
        {"nothing set", &bare,
         "<ns3:operation><ns3:identifier></ns3:identifier><ns3:source></ns3:source></ns3:operation>"},
        {"everything set", &full,
         "<ns3:operation type=\"BOMTransfer\" subtype=\"Extract\">"
         "<ns3:identifier>PRT-1</ns3:identifier><ns3:source>here</ns3:source>"
         "<ns3:destination>one</ns3:destination><ns3:destination>two</ns3:destination>"
         "<ns3:destination>three</ns3:destination>"
         "<ns3:user-data></ns3:user-data><ns3:operation-data>level=2</ns3:operation-data></ns3:operation>"},
        {"a subtype and empty operation data", &subtypeOnly,
         "<ns3:operation subtype=\"Extract\"><ns3:identifier></ns3:identifier><ns3:source></ns3:source>"
         "<ns3:operation-data></ns3:operation-data></ns3:operation>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each case, so nothing marked or written for one message can affect the
        // next.
        SoapText text;
        EXPECT_EQ(text.put(*c.operation, "ns3:operation"), c.xml);
    }
}

TEST(BomTransferSerializers, EachMessageWritesItsFieldsInTheirOrder) {
    _ns3__bulk_file first;
    first.source = "/a";
    first.destination = "/b";
    // The destination is left unset on purpose; its element is still expected, empty.
    _ns3__bulk_file second;
    second.source = "/c";
    // The count is written even at 0, unlike an operation's attributes, which are left out when
    // unset.
    _ns3__bulk_files noFiles;
    _ns3__bulk_files twoFiles;
    twoFiles.bulk_file = {&first, &second};
    // The count is a field beside the vector and is set by hand to match its two entries.
    twoFiles.count = 2;
    _ns3__operation operation;
    operation.identifier = "I";
    // File and operation are null pointers here, so neither leaves an element behind.
    _ns3__file_transfer_request bareRequest;
    bareRequest.request_id = "r1";
    _ns3__file_transfer_request request;
    request.request_id = "r2";
    request.bulk_file = &first;
    request.operation = &operation;
    _ns3__file_transfer_response response;
    response.request_id = "r3";
    response.operation = &operation;
    response.status = "done";
    // Without an operation the writer reports no error, and the text is one the reader accepts in
    // lenient mode but refuses in strict mode.
    _ns3__BOM_transfer_request transfer;
    transfer.request_id = "t1";
    // The element's own name comes from the caller, here "detail", while its children carry the
    // ns4 prefix.
    ns4__RequestManangerFaultType fault;
    fault.RootException = "E";
    fault.Message = "M";

    // The same operation stands inside the file request and the file response, so both expected
    // texts share this part.
    const std::string op = "<ns3:operation><ns3:identifier>I</ns3:identifier><ns3:source></ns3:source></ns3:operation>";
    const struct {
        const char* name;
        // The messages are of unrelated types and put() is a template, so each case wraps its own
        // call. The functions refer to the objects above, which outlive the table.
        std::function<std::string(SoapText&)> write;
        std::string xml;
    } cases[] = {
        {"bulk files with count 0", [&](SoapText& t) { return t.put(noFiles, "ns3:bulk-files"); },
         "<ns3:bulk-files count=\"0\"></ns3:bulk-files>"},
        {"bulk files", [&](SoapText& t) { return t.put(twoFiles, "ns3:bulk-files"); },
         "<ns3:bulk-files count=\"2\">"
         "<ns3:bulk-file><ns3:source>/a</ns3:source><ns3:destination>/b</ns3:destination></ns3:bulk-file>"
         "<ns3:bulk-file><ns3:source>/c</ns3:source><ns3:destination></ns3:destination></ns3:bulk-file>"
         "</ns3:bulk-files>"},
        {"a file request without file and operation", [&](SoapText& t) { return t.put(bareRequest, "ns3:file-transfer-request"); },
         "<ns3:file-transfer-request><ns3:request-id>r1</ns3:request-id></ns3:file-transfer-request>"},
        {"a file request", [&](SoapText& t) { return t.put(request, "ns3:file-transfer-request"); },
         "<ns3:file-transfer-request><ns3:request-id>r2</ns3:request-id>"
         "<ns3:bulk-file><ns3:source>/a</ns3:source><ns3:destination>/b</ns3:destination></ns3:bulk-file>" +
             op + "</ns3:file-transfer-request>"},
        {"a file response", [&](SoapText& t) { return t.put(response, "ns3:file-transfer-response"); },
         "<ns3:file-transfer-response><ns3:request-id>r3</ns3:request-id>" + op +
             "<ns3:status>done</ns3:status></ns3:file-transfer-response>"},
        {"a transfer request without operation", [&](SoapText& t) { return t.put(transfer, "ns3:BOM-transfer-request"); },
         "<ns3:BOM-transfer-request><ns3:request-id>t1</ns3:request-id></ns3:BOM-transfer-request>"},
        {"the fault detail", [&](SoapText& t) { return t.put(fault, "detail"); },
         "<detail><ns4:RootException>E</ns4:RootException><ns4:Message>M</ns4:Message></detail>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoapText text;
        EXPECT_EQ(c.write(text), c.xml);
    }
}

TEST(BomTransferSerializers, MarkupInTextsAndAttributesIsEscaped) {
    _ns3__bulk_file file;
    file.source = "a<b>&c";
    // Written raw, this would close its own element and open another one.
    file.destination = "</ns3:destination><evil/>";
    _ns3__operation operation;
    // A quotation mark would end the attribute's value early, so it has to come out as &quot;.
    operation.type = "x\"y";
    SoapText text;
    EXPECT_EQ(text.put(file, "ns3:bulk-file"),
              "<ns3:bulk-file><ns3:source>a&lt;b&gt;&amp;c</ns3:source>"
              "<ns3:destination>&lt;/ns3:destination&gt;&lt;evil/&gt;</ns3:destination></ns3:bulk-file>");
    EXPECT_EQ(text.put(operation, "ns3:operation"),
              "<ns3:operation type=\"x&quot;y\"><ns3:identifier></ns3:identifier><ns3:source></ns3:source>"
              "</ns3:operation>");
}

// The runtime's dispatcher writes by type number: messages under their own element names,
// pointers under the tag given with their target's type name, unknown numbers not at all.
TEST(BomTransferSerializers, TheDispatcherWritesByTypeNumber) {
    int number = 42;
    std::string text = "t";
    // The pointer cases pass the address of a pointer, which gives the dispatcher one more level
    // to follow than the plain string case.
    std::string* textPointer = &text;
    std::string* nullText = nullptr;
    _ns3__bulk_file file;
    _ns3__operation operation;
    const struct {
        const char* name;
        // Untyped, so the number beside it is all the dispatcher has to go by; the two must match
        // in each row.
        const void* object;
        const char* tag;
        int type;
        const char* xml;
    } cases[] = {
        {"an int", &number, "n", kSoapTypeInt, "<n xsi:type=\"xsd:int\">42</n>"},
        {"a standard string", &text, "s", kSoapTypeString, "<s xsi:type=\"xsd:string\">t</s>"},
        {"a message under its own name", &file, "ignored", kSoapTypeBulkFile,
         "<ns3:bulk-file><ns3:source></ns3:source><ns3:destination></ns3:destination></ns3:bulk-file>"},
        {"a pointer to a string", &textPointer, "p", kSoapTypeStringPointer, "<p xsi:type=\"xsd:string\">t</p>"},
        {"a null pointer", &nullText, "p", kSoapTypeStringPointer, ""},
        {"a vector", &operation.destination, "v", kSoapTypeStringVector, ""},
        {"a number of no type", &number, "x", 16, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoapText out;
        // Starts at a value other than SOAP_OK, so the check below proves that an answer was
        // handed back.
        int code = -1;
        EXPECT_EQ(out.write([&](soap* context) { return put_element_by_type(context, c.object, c.tag, -1, c.type); },
                            &code),
                  c.xml);
        // The code is OK even for the rows that write nothing: a null pointer, a vector and an
        // unknown number. An OK is therefore no sign that an element was written.
        EXPECT_EQ(code, SOAP_OK);
    }
}

TEST(BomTransferSerializers, LiteralMessagesWriteNothingApart) {
    _ns3__operation operation;
    _ns3__BOM_transfer_request request;
    // The request points to a second object, which gives the marking something that could be
    // written apart.
    request.operation = &operation;
    SoapText text;
    // The literal style has to be chosen before the references are marked. With it, the operation
    // belongs inside the request's element, and nothing is left for put_independent to write after
    // it.
    text.context()->encodingStyle = nullptr;
    request.mark_references(text.context());
    int code = -1;
    EXPECT_EQ(text.write([](soap* context) { return put_independent(context); }, &code), "");
    EXPECT_EQ(code, SOAP_OK);
}

// Defaults leave a message empty under the context that gave them.
TEST(BomTransferSerializers, DefaultsEmptyTheMessage) {
    SoapText text;
    _ns3__file_transfer_response response;
    response.request_id = "r";
    response.status = "s";
    _ns3__operation operation;
    // Points to a local object, so the defaults have a pointer to reset and not just texts to
    // empty.
    response.operation = &operation;

    response.set_defaults(text.context());
    // The message was created without this context, so set_defaults must have stored it.
    EXPECT_EQ(response.context, text.context());
    EXPECT_TRUE(response.request_id.empty());
    EXPECT_TRUE(response.status.empty());
    EXPECT_EQ(response.operation, nullptr);
}

}  // namespace

#endif  // !WF_RELEASE9
