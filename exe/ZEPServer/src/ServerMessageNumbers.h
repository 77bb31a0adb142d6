// ServerMsg: the numbers of the server's messages (catalogue "ZEPServerMsgFile").
//
// A status raised by the server carries one of these as its value, and the
// server's texts (names of action kinds, names of context values) are
// fetched by them. Texts that take printf arguments say so here, and their
// callers pass exactly those arguments.
#ifndef ZEPSERVER_SERVERMESSAGENUMBERS_H
#define ZEPSERVER_SERVERMESSAGENUMBERS_H

class ServerMsg {
 public:
  enum Number {
    ContextProfile = 5019,     // context name: the profile a check is about
    ContextGroup = 5020,       // context name: the group that takes it
    UnknownRecordId = 5025,    // then " <kind>(<id>)"
    NoActionAtPosition = 5026, // then " ActionSP(<position>/<count>)"
    NotAGroup = 5032,          // (const char* profile)
    NotAProfile = 5033,        // (const char* group)
    GroupInItself = 5034,
    AlreadyMember = 5035,
    MemberContainsGroup = 5036,
    ContextOwner = 5037,       // context name: the group that already holds the member
    UnknownTypeValue = 5039,   // (const char* table, int value)
    UnknownProfileName = 5089,
    ActionScript = 5114,       // name of the action kind
    ActionService = 5157,      // name of the action kind
    ActionDataTransfer = 5158, // name of the action kind
    ServiceNotPlanned = 5093,  // a service whose types give no step
    ScriptNotPlanned = 5094,   // a script whose types give no step
    TransactionRolledBack = 5104, // put directly before the note of a rolled-back transaction
    TransferNotPlanned = 5116, // a data transfer with no instance couple of its types
    TransactionsNotWritten = 5301, // (int count) entries dropped when the configuration was released
  };
};

#endif  // ZEPSERVER_SERVERMESSAGENUMBERS_H
