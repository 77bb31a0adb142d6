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
    UnknownProfileName = 5089,
    ActionScript = 5114,       // name of the action kind
    ActionService = 5157,      // name of the action kind
    ActionDataTransfer = 5158, // name of the action kind
    ScriptErrorSourceUnreadable = 5075,      // the engine's error could not be read: its source
    ScriptErrorDescriptionUnreadable = 5076, // ... its description
    ScriptErrorTextUnreadable = 5077,        // ... its line of code
    ScriptErrorLineUnreadable = 5078,        // ... its line number
    ScriptErrorModule = 5079,    // location of a script error: then the module name
    ScriptErrorProcedure = 5080, // location of a script error: then the procedure name
    ScriptErrorLine = 5081,      // location of a script error: then ":<line>"
    ScriptErrorNoLine = 5082,    // location of a script error without a line
    ScriptHostTexts = 5051,      // 5051..5074: the script host's texts 0..23 (ids of MVScriptServer)
    InvalidUserExitResult = 5103, // then " <module> : <procedure>"
    UserExitArgumentCount = 5109, // (const char* procedure, int parameters, int expected)
    ArgumentsExpected = 5110,    // context value: "<procedure>: (<n> <text>)"
    ValidatingScript = 5147,     // then ": <script name>"
  };
};

#endif  // ZEPSERVER_SERVERMESSAGENUMBERS_H
