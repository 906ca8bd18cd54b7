#pragma once
// Declarations of the engine's persistent classes, for the suite's schema installer.
// Each function declares one class with its attributes and indexes, and does nothing
// when the class already exists, so running the installer again is harmless.
//
// Order: a class must exist before the classes that refer to it by type. In particular
// defineEPMTask removes "ReleaseLevel" and "EPMJob" before it declares "EPMTask" (they
// are declared after it), and defineEPMJob declares nothing until "EPMTask" exists.
// "TaskType" comes with the suite's own schema and "DistributionList" from its own unit;
// both precede defineAuthorization.
//
// The later release exports them under their plain names; the earlier one under C++
// names.

#if defined(__cplusplus) && !WF_RELEASE9
extern "C" {
#endif

// Process and task core, under the application "VELORATEV200".
void defineEPMJob(void);
void defineEPMTask(void);
void defineEPMTaskStatus(void);
void defineCR_approver(void);
void defineCR_approver_role(void);
void defineCR_approver_group(void);
void defineCR_approver_rig(void);
void defineEPMInheritance(void);
void defineReleaseLevel(void);
void defineResourcePool(void);
void defineUserInBox(void);  // class "User_Inbox"
void defineEPMTaskTemplate(void);
void defineEPMAction(void);
void defineEPMHandler(void);
void defineEPMBRHandler(void);
void defineEPMBusinessRule(void);
void defineEPMSignoffProfile(void);
void defineTaskInbox(void);
#if !WF_RELEASE9
// Resource lists and the assignment lists that hold them; declared in this order.
void defineEPMResourceList(void);
void defineEPMAssignmentList(void);
#endif

// Mail lists, each from its own unit. "DistributionList" is declared before
// defineAuthorization, which refers to it.
void defineDistributionList(void);
void defineAliasList(void);

// Release procedures. "Signoff" is declared under the application "RLM", with the
// login's bypass privilege held for the declaration and restored afterwards.
void defineAuthorization(void);
void defineSignoff(void);
void defineSignoffList(void);
void defineForm(void);
void defineReleaseStatus(void);

// Change management.
void defineCMList(void);
void defineCMState(void);
void defineCMIDNum(void);
void defineChangeOrderData(void);
void defineChangeNotificationData(void);
void defineChangeReviewData(void);
void defineChangeProposalData(void);

#if defined(__cplusplus) && !WF_RELEASE9
}
#endif
