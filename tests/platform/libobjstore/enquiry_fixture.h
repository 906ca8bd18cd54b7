#pragma once
// A small world for the enquiry tests, built through the store's own schema and object
// API: items with one attribute of every kind, a subclass, and links that point at them.
//
//   label  class      name      count flag  due    ref  tags      names    ints
//   l1     EqLink     (label "l1", no target)
//   l2     EqLink     (label "l2", no target)
//   i1     EqItem     "alpha"   1     true  D1     l1   [l1, l2]  [x, y]   [5, 6, 7]
//   i2     EqItem     "beta"    2     false null   null []        []       []
//   i3     EqSpecial  "Alpha"   null  null  D2     l2   [l2]      [y]      [7]
//   i4     EqItem     "a%_[b]"  3     true  D1     null [l2, l1]  []       [6, 5]
//   l3     EqLink     target i1, label "to-i1"
//   l4     EqLink     target i3, label "to-i3"
//   l5     EqLink     target i1, label "again-i1"
//
// EqSpecial derives from EqItem; D1 is 10 Jan 2024 and D2 1 Mar 2024.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/control/control.h"
#include "platform/libbaseclasses/date_s.h"
#include "platform/libbaseclasses/error_store.h"
#include "platform/libobjstore/enquiry.h"
#include "platform/libobjstore/objstore.h"
#include "platform/libstoreclasses/pom_attributes.h"
#include "platform/libstoreclasses/pom_class.h"
#include "platform/libstoreclasses/pom_object.h"
#include "platform/libstoreclasses/tag.h"
#include "platform/libsysbase/sm.h"

namespace enquiry_test {

inline const date_s kD1{2024, 0, 10};
inline const date_s kD2{2024, 2, 1};

// One value to give an attribute of a new object.
struct Set {
    const char* attr;
    std::function<status_t(POMAttribute*)> apply;
};

template <typename Holder, typename T>
Set value(const char* attr, T v) {
    return {attr, [v](POMAttribute* h) {
                auto* holder = dynamic_cast<Holder*>(h);
                return holder ? holder->assign(v) : status_t::NOT_OK;
            }};
}

template <typename Holder, typename T>
Set list(const char* attr, std::vector<T> values) {
    return {attr, [values](POMAttribute* h) {
                auto* holder = dynamic_cast<Holder*>(h);
                if (!holder) return status_t::NOT_OK;
                for (const auto& v : values) {
                    if (!holder->append(v).ok()) return status_t::NOT_OK;
                }
                return status_t::OK;
            }};
}

class EnquiryWorld : public ::testing::Test {
protected:
    void SetUp() override {
        platform::control::reset_world();
        defineSchema();
        make("l1", "EqLink", {value<POMString>("label", "l1")});
        make("l2", "EqLink", {value<POMString>("label", "l2")});
        make("i1", "EqItem",
             {value<POMString>("name", "alpha"), value<POMInteger>("count", 1),
              value<POMLogical>("flag", true), value<POMDate>("due", kD1), value<POMTag>("ref", tag("l1")),
              list<POMTagList>("tags", std::vector<tag_t>{tag("l1"), tag("l2")}),
              list<POMStringList>("names", std::vector<const char*>{"x", "y"}),
              list<POMIntegerList>("ints", std::vector<int>{5, 6, 7})});
        make("i2", "EqItem",
             {value<POMString>("name", "beta"), value<POMInteger>("count", 2), value<POMLogical>("flag", false)});
        make("i3", "EqSpecial",
             {value<POMString>("name", "Alpha"), value<POMDate>("due", kD2), value<POMTag>("ref", tag("l2")),
              list<POMTagList>("tags", std::vector<tag_t>{tag("l2")}),
              list<POMStringList>("names", std::vector<const char*>{"y"}),
              list<POMIntegerList>("ints", std::vector<int>{7})});
        make("i4", "EqItem",
             {value<POMString>("name", "a%_[b]"), value<POMInteger>("count", 3), value<POMLogical>("flag", true),
              value<POMDate>("due", kD1), list<POMTagList>("tags", std::vector<tag_t>{tag("l2"), tag("l1")}),
              list<POMIntegerList>("ints", std::vector<int>{6, 5})});
        make("l3", "EqLink", {value<POMString>("label", "to-i1"), value<POMTag>("target", tag("i1"))});
        make("l4", "EqLink", {value<POMString>("label", "to-i3"), value<POMTag>("target", tag("i3"))});
        make("l5", "EqLink", {value<POMString>("label", "again-i1"), value<POMTag>("target", tag("i1"))});
        ERROR_store_clear();
    }

public:
    tag_t tag(const std::string& label) const {
        auto it = tags_.find(label);
        return it == tags_.end() ? 0 : it->second;
    }

    std::string label(tag_t t) const {
        for (const auto& [name, value] : tags_) {
            if (value == t) return name;
        }
        return t == 0 ? "null" : "?" + std::to_string(t);
    }

protected:
    std::vector<std::string> labels(const tag_t* tags, int n) const {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(label(tags[i]));
        return out;
    }

    int classId(const char* cls) const {
        int id = 0;
        EXPECT_EQ(0, POM_class_id_of_class(cls, &id)) << cls;
        return id;
    }

    int attrId(const char* attr, const char* cls) const {
        int id = 0;
        EXPECT_EQ(0, POM_attr_id_of_attr(attr, cls, &id)) << cls << "." << attr;
        return id;
    }

    // Creates and saves one instance; the label names it in expectations.
    tag_t make(const std::string& label, const char* cls, const std::vector<Set>& values) {
        tag_t t = 0;
        EXPECT_EQ(0, POM_create_instance(classId(cls), &t));
        POMObject* object = nullptr;
        EXPECT_TRUE(Tag(t).object(&object).ok());
        if (!object) return 0;
        for (const auto& set : values) {
            POMAttribute* holder = object->holderFor(attrId(set.attr, cls));
            EXPECT_NE(nullptr, holder) << set.attr;
            if (holder) {
                EXPECT_TRUE(set.apply(holder).ok()) << label << "." << set.attr;
            }
        }
        EXPECT_EQ(0, POM_save_instances(1, &t, 0)) << label;
        tags_[label] = t;
        return t;
    }

private:
    static void defineSchema() {
        POMClass* item = definePOMClass("EqItem", "POM_object", 0, "TEST");
        ASSERT_NE(nullptr, item);
        ASSERT_NE(nullptr, definePOMString("name", item, 32, 0));
        ASSERT_NE(nullptr, definePOMInteger("count", item, 0));
        ASSERT_NE(nullptr, definePOMLogical("flag", item, 0));
        ASSERT_NE(nullptr, definePOMDate("due", item, 0));
        ASSERT_NE(nullptr, definePOMTag("ref", item, 2010, 0, 0));
        ASSERT_NE(nullptr, definePOMTagList("tags", item, 2010, 0, 0));
        ASSERT_NE(nullptr, definePOMStringList("names", item, 32, 0));
        ASSERT_NE(nullptr, definePOMIntegerList("ints", item, 0));
        ASSERT_TRUE(savePOMClass(item).ok());
        POMClass* special = definePOMClass("EqSpecial", "EqItem", 0, "TEST");
        ASSERT_NE(nullptr, special);
        ASSERT_TRUE(savePOMClass(special).ok());
        POMClass* link = definePOMClass("EqLink", "POM_object", 0, "TEST");
        ASSERT_NE(nullptr, link);
        ASSERT_NE(nullptr, definePOMTag("target", link, 2010, 0, 0));
        ASSERT_NE(nullptr, definePOMString("label", link, 32, 0));
        ASSERT_TRUE(savePOMClass(link).ok());
    }

    std::map<std::string, tag_t> tags_;
};

}  // namespace enquiry_test
