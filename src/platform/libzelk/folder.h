#pragma once
// Folders: a workspace object holding an ordered list of objects, each at most once.
// The engine's inboxes and mail envelopes are folders.

#include "platform/libstoreclasses/existence_memo.h"
#include "platform/libstoreclasses/taglist.h"
#include "platform/libzelkcore/workspace_object.h"

class Folder : public WorkspaceObject {
public:
    static int object_class_id;
    static const char* pomClassName() { return "Folder"; }
    static POMObject* constructor() { return new Folder; }
    // Insertion positions: the front, and past the last object.
    static constexpr int kFront = 0;
    static constexpr int kEnd = -999;

    Folder();
    Folder(const Folder& other);
    Folder& operator=(const Folder& other);
    const char* className() const override { return "Folder"; }
    const int* classId() const override { return &object_class_id; }
    bool areYouA(const int* id) const override;
    bool areYouA(const char* cls) const override;

    [[nodiscard]] status_t contents(TagList& out) const { return contents_.getValues(out); }
    int size() const { return contents_.size(); }

    // Puts the object at `pos` (kFront, a position, or kEnd; a position past the end or
    // any other negative value means the end) and gives its position. An object already
    // in the folder stays where it is and its position is given. -1 (code stored) on
    // failure. The sort criterion is reserved (0): folders keep insertion order.
    int insert(tag_t object, int sort = 0, int pos = kFront);
    int insert(POMObject* object, int sort = 0, int pos = kFront);
    // Inserts the tags in their order from `pos` on; tags already present stay put.
    [[nodiscard]] status_t insertTags(int n, const tag_t* tags, int pos);
    // 6006 when the object is not in the folder.
    [[nodiscard]] status_t remove(tag_t object);
    [[nodiscard]] status_t remove(POMObject* object);
    // The same changes merged into the folder as the store holds it when the transaction
    // commits (POMObject::mergeEdit): they take no lock, and what other sessions put into
    // the folder or took out of it meanwhile stays. An insertion goes to the front (kFront)
    // or the end (any other position) and gives the object's position as this session
    // holds the folder; a removal of an object that is not there changes nothing and is no
    // error.
    int insertMerged(tag_t object, int pos = kFront);
    [[nodiscard]] status_t insertTagsMerged(int n, const tag_t* tags);
    [[nodiscard]] status_t removeMerged(tag_t object);
    // The object's position, or -1 with 6006 stored.
    int index(tag_t object, int sort = 0) const;
    // The object's position as this session holds the folder, -1 when it is not there:
    // for callers to whom absence is an answer, nothing is stored.
    int position(tag_t object) const { return contents_.index(object); }
    // The contents whose objects still exist, in folder order.
    [[nodiscard]] status_t visibleContents(TagList& out) const;

protected:
    POMTagList contents_;

private:
    mutable platform::store::ExistenceMemo existence_;
};
