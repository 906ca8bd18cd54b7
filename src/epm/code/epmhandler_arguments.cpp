// The arguments of a handler: the stored pieces, reading them back, and the argument
// block a handler function receives. Every handler of every template, and every handler
// function, shares these two forms, so writer, reader and block builder stay together.

#include "epm/include/epmhandler.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "epm/code/epm_method_journal.h"
#include "epm/include/epm_failure_capture.hxx"
#include "epm/include/epmtasktemplate.h"
#include "platform/codes.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libbaseclasses/tokenizers.h"
#include "platform/libstoreclasses/journal_class.h"
#include "platform/libsysbase/sm.h"

namespace {

// A piece holds at most this many characters; the stored column is one wider.
constexpr size_t kPieceLength = 239;
// Value type of a text argument in the block.
constexpr int kTextValueType = 2008;

// Every argument followed by a newline: the text the pieces are cut from.
std::string joined_arguments(int argc, const String** argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != nullptr) text += argv[i]->c_str();
        text += '\n';
    }
    return text;
}

// Where the next piece ends and how far the text after it starts: at the highest blank
// among the positions 238 down to 1, moved back over the blanks before it (but not to
// position 0), so the dropped blank is the first of a run; else hard after 239.
struct Cut {
    size_t pieceLength;
    size_t next;
};

Cut next_cut(std::string_view rest) {
    for (size_t p = kPieceLength - 1; p >= 1; --p) {
        if (rest[p] != ' ') continue;
        while (p > 1 && rest[p - 1] == ' ') --p;
        return {p, p + 1};
    }
    return {kPieceLength, kPieceLength};
}

[[nodiscard]] status_t out_of_memory() {
    (void)ERROR_store(ERROR_SEVERITY_ERROR, platform::codes::kNoMemory);
    return status_t::NOT_OK;
}

void free_texts(int count, char** texts) {
    for (int i = 0; i < count; ++i) SM_free(texts[i]);
    SM_free(texts);
}

}  // namespace

// ---- the count ----

status_t EPMHandler::getNumberOfArguments(int* count) const { return number_of_arguments_.getValue(count); }

status_t EPMHandler::setNumberOfArguments(int count) {
    return setAttribute([&] { return number_of_arguments_.assign(count); });
}

// ---- writing ----

status_t EPMHandler::storePieces(const char* joined) {
    std::string_view rest(joined);
    for (int counter = 0;; ++counter) {
        if (rest.size() <= kPieceLength) return arguments_.assign(counter, std::string(rest).c_str());
        const Cut cut = next_cut(rest);
        if (!arguments_.assign(counter, std::string(rest.substr(0, cut.pieceLength)).c_str()).ok())
            return status_t::NOT_OK;
        rest.remove_prefix(cut.next);
    }
}

status_t EPMHandler::setArguments(int argc, const String** argv) {
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    status_t result = number_of_arguments_.assign(argc);
    if (result.ok()) result = arguments_.clear();
    if (result.ok() && argc > 0 && argv != nullptr) result = storePieces(joined_arguments(argc, argv).c_str());
    // A stored handler is written at once, also under the caller's lock: the template
    // editors rely on the arguments being stored when this returns.
    if (result.ok() && !isNew()) result = save();
    if (result.ok() && tookLock) {
        result = save();
        if (result.ok()) return unlock();
    }
    // Under the caller's lock the pieces written so far stay in memory for the caller's
    // rollback or refresh. When this call took the lock, merely unlocking would leave a
    // half-written list in memory, where the next save by anyone would store it: the
    // change is discarded with the lock.
    if (!result.ok() && tookLock) EPM__release_after_failed_change(*this);
    return result;
}

status_t EPMHandler::setArguments(int argc, const char* const* argv) {
    std::vector<String> texts;
    std::vector<const String*> pointers;
    if (argc > 0 && argv != nullptr) {
        texts.reserve(static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i) texts.emplace_back(argv[i]);
        for (const String& text : texts) pointers.push_back(&text);
    }
    const status_t result = setArguments(argc, argv != nullptr ? pointers.data() : nullptr);
#if !WF_RELEASE9
    // Whatever was stored: a sub-process chain leading back to this handler's own process
    // template is warned of, and the result stays that of storing the arguments.
    warnOnSubProcessLoop();
#endif
    return result;
}

status_t EPMHandler::setArgument(const String& text) {
    const bool tookLock = !isLocked();
    if (tookLock && !lock(0).ok()) return status_t::NOT_OK;
    const String* only[] = {&text};
    status_t result = setArguments(1, only);
    if (result.ok() && tookLock) {
        result = save();
        if (result.ok()) return unlock();
    }
    if (!result.ok() && tookLock) EPM__release_after_failed_change(*this);
    return result;
}

// ---- reading ----

status_t EPMHandler::getArguments(int& count, char**& texts) const {
    count = 0;
    texts = nullptr;
    int pieces = 0;
    char** stored = nullptr;
    if (!arguments_.getValues(&pieces, &stored).ok()) return status_t::NOT_OK;
    // A piece shorter than a full one was cut at a blank, which goes back in.
    std::string joined;
    for (int i = 0; i < pieces; ++i) {
        joined += stored[i];
        if (i + 1 < pieces && std::strlen(stored[i]) < kPieceLength) joined += ' ';
    }
    SM_free(stored);

    std::vector<char*> found;
    PelvoStringTokenizer parts(joined.c_str(), "\n");
    for (const char* part = parts.nextToken(); part != nullptr && *part != '\0'; part = parts.nextToken()) {
        char* copy = SM_string_copy_persistent(part);
        if (copy == nullptr) {
            for (char* made : found) SM_free(made);
            return out_of_memory();
        }
        found.push_back(copy);
    }
    if (found.empty()) return status_t::OK;
    auto** array = static_cast<char**>(SM_alloc_persistent(found.size() * sizeof(char*)));
    if (array == nullptr) {
        for (char* made : found) SM_free(made);
        return out_of_memory();
    }
    std::memcpy(array, found.data(), found.size() * sizeof(char*));
    count = static_cast<int>(found.size());
    texts = array;
    return status_t::OK;
}

// ---- the argument block ----

status_t EPMHandler::prepareArgumentList(int count, char** texts, ZELK_argument_list_s** block) {
    *block = nullptr;
    if (count <= 0) return status_t::OK;
    size_t textBytes = 0;  // each text with its terminating zero
    for (int i = 0; i < count; ++i) textBytes += std::strlen(texts[i]) + 1;
    // Header, entries, one spare word, then the texts in whole words: the suite's block
    // formula, with native sizes for the header and the entries.
    const size_t entriesAt = sizeof(ZELK_argument_list_s);
    const size_t textsAt = entriesAt + static_cast<size_t>(count) * sizeof(EPM_argument_entry_s) + 4;
    const size_t size = textsAt + 4 * ((textBytes + 4) / 4);
    auto* bytes = static_cast<char*>(SM_alloc_persistent(size));
    // A handler called without the arguments its template gives it would act on
    // defaults; running out of memory here is a failure the caller must see.
    if (bytes == nullptr) return out_of_memory();

    auto* list = reinterpret_cast<ZELK_argument_list_s*>(bytes);
    auto* entries = reinterpret_cast<EPM_argument_entry_s*>(bytes + entriesAt);
    char* text = bytes + textsAt;
    list->count = count;
    list->entries = entries;
    for (int i = 0; i < count; ++i) {
        const size_t length = std::strlen(texts[i]) + 1;
        entries[i] = {kTextValueType, 1, text};
        std::memcpy(text, texts[i], length);
        text += length;
    }
    list->cursor = 0;
    *block = list;
    return status_t::OK;
}

status_t EPMHandler::getArgumentList(ZELK_argument_list_s** block) const {
    *block = nullptr;
    int count = 0;
    char** texts = nullptr;
    if (!getArguments(count, texts).ok()) return status_t::NOT_OK;
    const status_t result = prepareArgumentList(count, texts, block);
    free_texts(count, texts);
    return result;
}

status_t EPMHandler::getFirstArgument(String& text) const {
    const EPMFailureScope scope;
    Journal journal(kEPMJournalModule, "EPMHandler::getFirstArgument");
    journal.in(tag());
    journal.call();
    ZELK_argument_list_s* block = nullptr;
    status_t result = getArgumentList(&block);
    if (result.ok()) {
        const bool any = block != nullptr && block->cursor < block->count;
        result = text.assign(any ? block->entries[block->cursor++].text : "");
    }
    SM_free(block);
    journal.out("FirstArgument", text.c_str());
    journal.returnValue(scope.resultCode(result));
    return result;
}
