#pragma once
// Every error code the platform stand-in stores. Numbers the engine relies on are
// the suite's own; the numbers in the 990000 range are this stand-in's choices, each
// with one meaning. Each section belongs to one part of the stand-in.

namespace platform::codes {

// ---- base services: memory, errors, preferences, texts, processes ----
inline constexpr int kNoMemory = 1023;              // SS_NOMEM: an allocation failed
inline constexpr int kAllocationFailed = 903;       // an allocation failed (older callers)
inline constexpr int kPrefNotDefined = 1700;        // preference not defined
inline constexpr int kPrefNoValueAtIndex = 1701;    // preference has no value at that index
inline constexpr int kPrefNotConvertible = 1703;    // preference value does not convert
inline constexpr int kPrefBadScope = 990300;        // preference search scope outside 0..4
// base-services section: add stand-in codes from 990001 to 990099 here
// errors, system log, application core, processes and environment (990001-990049)
inline constexpr int kNotNamedArgument = 990001;    // the text is not "-name" or "-name=value"
inline constexpr int kBadEnvName = 990002;          // environment name null, empty or holding "="
inline constexpr int kSetEnvFailed = 990003;        // the environment variable could not be set
inline constexpr int kProgramCannotStart = 990010;  // a program could not be started
inline constexpr int kProgramFailed = 990011;       // a waited-for program ended with a non-zero status
inline constexpr int kBadProcessMode = 990012;      // process mode other than 1 (background) or 2 (wait)
inline constexpr int kOsServiceError = 990013;      // an operating-system service gave an unknown code
inline constexpr int kConnectFailed = 91055;        // no stream connection to the server designation could be made
inline constexpr int kSocketsNotStarted = 990014;   // the sockets layer could not be started (fault switch only)
inline constexpr int kBadMemoryArgument = 990050;   // a packer got a negative count or width, a null output or a null text list
inline constexpr int kBadDateArgument = 990051;     // a date or clock service got a null output or format
inline constexpr int kInvalidDate = 990052;         // a date field is out of range, so the date has no text

// ---- persistence: objects, schema, locks, markpoints, enquiries ----
inline constexpr int kNotInList = 7006;             // value not in list / not attached
inline constexpr int kBenignCaptureFailure = 7028;  // capture failed, treated as benign
inline constexpr int kClassCannotInit = 26003;      // class cannot be initialised / definition missing
inline constexpr int kConstructorRegistered = 26006;  // constructor already registered (success)
inline constexpr int kNotOkToDelete = 515001;       // the instance is still referenced
inline constexpr int kNameEnquiryFailed = 515009;   // preparing a name enquiry failed
inline constexpr int kBadMemberClass = 515021;      // list member of a bad class
inline constexpr int kIndexExists = 515081;         // index already exists
inline constexpr int kNotLockedForModify = 515112;  // save or change without the lock
inline constexpr int kWrongPassword = 515144;       // wrong password
inline constexpr int kInstanceGone = 515177;        // instance cannot be loaded or is gone
inline constexpr int kNoLockHolder = 515197;        // nobody holds a lock
inline constexpr int kGroupNameNotUnique = 515218;  // group name not unique
inline constexpr int kNoAclToDelete = 525001;       // no ACL to delete
inline constexpr int kNoChangeAccess = 525050;      // no change access
inline constexpr int kAclNotFound = 525101;         // ACL or accessor not found
inline constexpr int kSeveralGroupsOfName = 525179; // several groups of that name
// persistence section: add stand-in codes from 990100 to 990199 here
inline constexpr int kLockedByOther = 990100;      // instance locked by another login session (text: the object's uid)
inline constexpr int kWrongClass = 990101;         // the tag's object is not of the requested class
inline constexpr int kUnknownUid = 990102;         // the text is no uid of a live instance
inline constexpr int kUndefinedClass = 990103;     // class not defined in the schema
inline constexpr int kUndefinedAttr = 990104;      // attribute not defined for the class
inline constexpr int kAttrKindMismatch = 990105;   // value kind differs from the attribute's kind
inline constexpr int kStringTooLong = 990106;      // text longer than the attribute's maximum
inline constexpr int kHolderNotBound = 990107;     // attribute holder not declared or not bound to an object
inline constexpr int kNoSuchMarkpoint = 990108;    // markpoint unknown or already closed
inline constexpr int kStoreFailure = 990109;       // the database refused an operation
inline constexpr int kClassExists = 990110;        // class already defined
inline constexpr int kClassInUse = 990111;         // class still has instances or subclasses
inline constexpr int kBadIndex = 990112;           // list position out of range
inline constexpr int kAttrExists = 990113;         // attribute name already used in the class chain
inline constexpr int kBadArgument = 990114;        // null or meaningless argument
inline constexpr int kApplicationRefused = 990115; // application unknown or wrong password
inline constexpr int kUnknownEnvItem = 990116;     // environment item not known
inline constexpr int kSessionBusy = 990117;        // session switch or close with markpoints open
inline constexpr int kStoreCannotOpen = 990118;    // the store's database file cannot be opened (texts: path, reason)
inline constexpr int kUniqueValueTaken = 990119;   // a save would give a unique index a value another instance holds (text: the index)
inline constexpr int kStoreBusy = 990120;          // another process held the store's write lock past the busy time-out (text: the time-out in ms)
inline constexpr int kChangedDuringWait = 990121;  // while an action waited for a program or a peer, another session changed, deleted or newly referred to what it had written (text: the object's uid)
inline constexpr int kUnwrittenMerges = 990122;    // an unload of an object whose merged edits await the commit, which would lose them (text: the object's uid)
inline constexpr int kWriteWhileReading = 990123; // a call that only reads came to write (a row, a lock, a text owed to a file): refused, nothing written
inline constexpr int kUnknownEnquiry = 990150;     // no enquiry of that name or handle
inline constexpr int kMalformedEnquiry = 990151;   // enquiry incomplete or inconsistent (operator, value, expression)

// ---- object services: types, relations, people, access, mail, events ----
// types, properties, relations and generic access: stand-in codes 990200-990239 here
inline constexpr int kMethodAlreadyRegistered = 36003;  // a method is already registered for that type, property and message
inline constexpr int kNoSuchProperty = 38015;           // the object's type has no property of that name
inline constexpr int kUnknownType = 990200;             // the tag names no business type
inline constexpr int kBadTypeName = 990201;             // type or class name null, empty or longer than 32 characters
inline constexpr int kTypeNameTaken = 990202;           // a type of that name exists for another class
inline constexpr int kNotARelationType = 990203;        // the type is no relation type
inline constexpr int kNotAProperty = 990204;            // the tag names no property
inline constexpr int kPropertyValueMismatch = 990205;   // the value form asked or given differs from the property's value type
inline constexpr int kNoPropertyMethod = 990206;        // the runtime property answers no such message
inline constexpr int kNoAttributeForRow = 990207;       // a stored-attribute property row names no attribute of the type's class
inline constexpr int kBadPropertyRow = 990208;          // property row with a null name or an unknown kind or value type
inline constexpr int kBadMethodMap = 990209;            // method map null, without class name, or with an unknown entry code
// people, login and access: stand-in codes 990240-990269 here
inline constexpr int kRoleNotFound = 10004;       // the role cannot be read (engine stores)
inline constexpr int kNoLoginGroup = 10005;       // the user has no login group (engine stores)
inline constexpr int kUserNotFound = 10011;       // user not found (engine stores)
inline constexpr int kNotOwner = 10012;           // not the owner (engine stores)
inline constexpr int kNotOwnerOrAdmin = 10013;    // not the owner nor an administrator (engine stores)
inline constexpr int kNullGroupPart = 10026;      // a group part is null (engine stores)
inline constexpr int kDelegateIsOwner = 10628;    // the out-of-office delegate is a member of the inbox's own user (engine stores)
inline constexpr int kGroupDoesNotExist = 10691;  // the named group does not exist (engine stores)
inline constexpr int kOrgNameTaken = 990240;      // the name is taken: user id, role, group under one parent, or ACL
inline constexpr int kOrgBadName = 990241;        // null, empty or too long organisation name
inline constexpr int kNotAnAcl = 990242;          // the tag is no access-control list
inline constexpr int kUnknownPrivilege = 990243;  // no privilege of that name or tag
inline constexpr int kUnknownAccessorKind = 990244;  // accessor kind other than User, Group, Role, Role in Group, World
inline constexpr int kNoInboxHook = 990245;       // no inbox factory registered for the user's inboxes
inline constexpr int kNoLogin = 990247;           // nobody is logged in, or no such membership to log in as
inline constexpr int kUnknownPersonAttr = 990248; // person attribute other than PA1..PA10
inline constexpr int kBypassRefused = 990249;     // the bypass privilege could not be changed
// workspace objects, folders, mail, events and thin services: stand-in codes 990270-990299 here
inline constexpr int kNotInFolder = 6006;           // the object is not in the folder
inline constexpr int kAlreadyInFolder = 6007;       // the object is already in the folder
inline constexpr int kEndOfFile = 1104;             // end of file reached by a read
inline constexpr int kFileEndOfFile = 14135;        // a file-service read reached the end of the file
inline constexpr int kNotAWorkspaceObject = 990270; // the tag's object is not a workspace object
inline constexpr int kBadReceiver = 990271;         // a mail receiver is not a user, group or list, or an address is empty
inline constexpr int kBadRange = 990272;            // an effectivity range text or array is malformed
inline constexpr int kNotCheckedOut = 990274;       // the object is not checked out
inline constexpr int kCheckedOutByOther = 990275;   // the object is checked out by another user
inline constexpr int kCheckinNotCheckedOut = 32015;  // a check-in of an object not checked out
inline constexpr int kFileNotOpen = 990276;         // the file is not open in the needed mode
inline constexpr int kFileIoFailed = 990277;        // the operating system refused a file operation
inline constexpr int kNoProcessStarter = 990278;    // no process starter is registered
inline constexpr int kUnknownEventType = 990279;    // no event type of that name
inline constexpr int kNoSuchSession = 990280;       // no export session or transfer mode of that tag
inline constexpr int kNotADataset = 990281;         // the object is not a dataset
inline constexpr int kNoNamedReference = 9037;      // the dataset holds no named reference of that name
inline constexpr int kNoUser = 990282;              // no user given and nobody logged in
inline constexpr int kUnknownRemote = 990283;       // no remote inbox is known for the application guid
inline constexpr int kNoDeleteAccess = 990284;      // the login may not delete the object
inline constexpr int kNotAQuery = 990285;           // the tag names no saved query
inline constexpr int kNotADatasetType = 990286;     // the tag names no dataset type
inline constexpr int kNotATool = 990287;            // the tag names no tool
inline constexpr int kUnknownRevisionRule = 990288; // no revision rule has that name
inline constexpr int kNoPartString = 990289;       // no CAD-manager part string is known for the dataset
inline constexpr int kNotInStructure = 990290;     // no item holds the structure view, or a view revision names no view
inline constexpr int kNotABomWindow = 990291;      // the tag names no open BOM window, or its line is not there
inline constexpr int kNoTopLine = 990292;          // the BOM window was asked to be set on something that is no revision
inline constexpr int kUnknownLineAttribute = 990293;  // no BOM line attribute of that name or id
inline constexpr int kNoEarlierVersion = 9112;     // the dataset is the first version of its chain

}  // namespace platform::codes
