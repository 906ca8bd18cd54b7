#pragma once
// Stand-in for the suite's exchange-format document model (prodxml51), read-only and
// reduced to documents that carry user data. The XML dialect is this stand-in's own:
//
//   <document>
//     <userdata>
//       <value title="Type">ItemRevision</value>
//       <value title="ReleaseProgressionList">Pending,Approved,Released</value>
//     </userdata>
//     ...
//   </document>
//
// Each <userdata> element directly under the root <document> is one attribute of the
// document; each <value> element in it is one user value with its title and its text.
// Other elements are ignored. A root element of another name loads as a plain object,
// not a document.
//
// Fault switch "prodxml_parser": the parser library counts as missing, so every load
// fails (the suite shows a missing parser only through the failed load).

#include <memory>
#include <vector>

#include "platform/ustring51/ustring.h"

// Loads a library by name. The stand-in has no libraries to load: it answers null for
// every name and does nothing else.
void* LoadLibraryA(const char* name);

namespace prodxml {

enum ClassId { prodxmlClassObject = 1, prodxmlClassDocument = 2, prodxmlClassUserData = 3 };

class Configuration {};

class Object {
public:
    virtual ~Object() = default;
    bool Is(ClassId id) const { return id == prodxmlClassObject || id == classId(); }

protected:
    virtual ClassId classId() const { return prodxmlClassObject; }
};

class UserValue {
public:
    UserValue(UString title, UString value) : title_(std::move(title)), value_(std::move(value)) {}
    const UString& GetTitle() const { return title_; }
    const UString& GetValue() const { return value_; }

private:
    UString title_;
    UString value_;
};

class UserData : public Object {
public:
    int NumberOfUserValues() const { return static_cast<int>(values_.size()); }
    // Null for a position outside 0..NumberOfUserValues()-1.
    const UserValue* GetUserValue(int index) const;
    void AddUserValue(UString title, UString value) { values_.emplace_back(std::move(title), std::move(value)); }

protected:
    ClassId classId() const override { return prodxmlClassUserData; }

private:
    std::vector<UserValue> values_;
};

class AttribOwner : public Object {
public:
    int NumberOfAttributes() const { return static_cast<int>(attributes_.size()); }
    // Null for a position outside 0..NumberOfAttributes()-1.
    UserData* GetAttribute(int index) const;
    void AddAttribute(std::unique_ptr<UserData> attribute) { attributes_.push_back(std::move(attribute)); }

private:
    std::vector<std::unique_ptr<UserData>> attributes_;
};

class DocumentBase : public AttribOwner {
public:
    explicit DocumentBase(bool isDocument) : isDocument_(isDocument) {}

protected:
    ClassId classId() const override { return isDocument_ ? prodxmlClassDocument : prodxmlClassObject; }

private:
    bool isDocument_;
};

// Parses the file at `path`. On success `document` is a new object the caller deletes;
// on failure it is null and `result` reports the error (a missing or unreadable file,
// XML that does not parse, or the parser switched off).
void LoadDocument(const UString& path, const Configuration& configuration, DocumentBase*& document, Result& result);

}  // namespace prodxml
