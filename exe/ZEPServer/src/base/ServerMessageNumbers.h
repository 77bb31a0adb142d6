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
    // Start-up, the COM module and the main object.
    ServerName = 5001,         // the server's name (banner, Name())
    ServerTitle = 5003,        // what the server is (banner)
    ServerStopped = 5009,
    ServerStopping = 5010,     // then "..."
    SlaveCallFailed = 5090,
    MainThreadName = 5098,     // display name of the main process (id 0)
    AlreadyRunning = 5112,
    CountDown = 5119,          // then ": <seconds> sec"
    PressEnter = 5120,
    BuildDateLabel = 5121,     // then ": <date>, <time>"
    BuildLabel = 5122,         // then " 267-1"
    UnknownThreadId = 5123,
    InternalVersionLabel = 5126,  // then " 2.0.2"
    BuildDateName = 5134,      // name of the build date in the version report
    AlreadyLogged = 5162,      // marker: the job log holds the status already
    // The job log.
    DisabledAction = 5101,     // note of a step whose action is disabled
    ServerJobName = 5140,      // profile name of the job of the main process
    ReserveIdsFailed = 5190,   // (int count, const char* sequence key)
    // The configuration load of the main process.
    LoadingConfiguration = 5160,
    ConfigAdapterUnknown = 5085,
    ConnectPropertyMissing = 5021,  // then ": <property name>"
    PasswordWhere = 5115,           // (const char* property, const char* variable): then "; <text>"
    ConfigUsage = 5084,
    ConfigConnectionFailed = 5086,
    ConfigCannotOpen = 5012,
    SysParamTableMissing = 5135,    // (const char* table)
    SysParamMissing = 5136,         // (const char* key or condition)
    VersionMismatch = 5125,
    DatabaseVersionLabel = 5127,    // context name: the database's VERSION
    UsageLabel = 5004,              // then ": <server name>"
    UsageAdapter = 5017,
    UsageValue = 5023,
    UsageLanguage = 5063,           // also a text of the script host ("language")
    LoadingConfig = 5014,      // progress, followed by "..."
    LoadingProfiles = 5015,    // progress, followed by "..."
    NoTypeRows = 5048,         // (const char* table, const char* language)
    NoConfigSource = 5201,
    SnapshotDamaged = 5202,    // (const char* table)
    InstCoupleOutOfOrder = 5203,  // (int couple, const char* instance 1, const char* instance 2,
                                  //  const char* type 1, const char* type 2)
    InstCoupleOtherType = 5204,   // the same: an instance of neither type of the type couple
    NoAdapter = 5022,
    HeadCompTypes = 5027,      // headings of the configuration listing
    HeadCompTypeCpls = 5028,
    HeadProfiles = 5029,
    HeadActions = 5040,
    HeadInstances = 5041,
    HeadSysParams = 5099,
    HeadProperties = 5100,
    FlagOptimized = 5042,      // profile flags in the listing
    FlagErrOnTemplate = 5044,
    GlobalProperty = 5102,     // the table name of a property of no record
    DuplicateAction = 5045,    // then ": <id>"
    UnknownAction = 5046,      // (const char* profile, int action, const char* kind, const char* table)
    UnknownServiceOfParam = 5322,  // (const char* parameter, int service action)
    NameShared = 5323,         // (const char* kind, const char* name, int id, the same of the second)
    ScriptNotForType = 5049,   // then ": <name>: <script type>"
    ScriptErrorSourceUnreadable = 5075,      // the engine's error could not be read: its source
    ScriptErrorDescriptionUnreadable = 5076, // ... its description
    ScriptErrorTextUnreadable = 5077,        // ... its line of code
    ScriptErrorLineUnreadable = 5078,        // ... its line number
    ScriptErrorModule = 5079,    // location of a script error: then the module name
    ScriptErrorProcedure = 5080, // location of a script error: then the procedure name
    ScriptErrorLine = 5081,      // location of a script error: then ":<line>"
    ScriptErrorNoLine = 5082,    // location of a script error without a line
    ScriptHostTexts = 5051,      // 5051..5074: the script host's texts 0..23 (ids of MVScriptServer)
    InvalidUserExitResult = 5103, // (const char* procedure, module, result, results allowed)
    UserExitArgumentCount = 5109, // (const char* procedure, const char* parameters, int expected)
    OneParameter = 5111,         // (int count): the parameters of 5109 when there is one
    Parameters = 5113,           // (int count): the parameters of 5109 otherwise
    ArgumentsExpected = 5110,    // context value: "<procedure>: (<n> <text>)"
    ValidatingScript = 5147,     // then ": <script name>"
    ServiceNotPlanned = 5093,  // a service whose types give no step
    ScriptNotPlanned = 5094,   // a script whose types give no step
    TransactionRolledBack = 5104, // put directly before the note of a rolled-back transaction
    TransferNotPlanned = 5116, // a data transfer with no instance couple of its types
    // Slave steps.
    CountersHeading = 5128,    // the counters block of a transfer's summary (objects by level)
    CountNormal = 5129,
    CountInformation = 5130,
    CountWarning = 5131,
    CountError = 5132,
    CountFatal = 5133,
    ElapsedTime = 5137,        // then ": <h:mm:ss>"
    ObjectsProcessed = 5138,   // then ": <count>"
    ObjectsPerSecond = 5139,   // then ": <rate>"
    ObjectOutcomes = 5302,     // (int inserted, int updated, int deleted, int skipped, int unmatched, int failed)
    NoSourceConnection = 5163, // (const char* instance, const char* why its open failed)
    NoTargetConnection = 5164, // (const char* instance, const char* why its open failed)
    NoOpenReason = 5303,       // the why of 5163, 5164 and 5172 when the open said nothing
    NoClass = 5165,            // (const char* class)
    BadMatchType = 5167,
    BadDeleteType = 5168,
    BadTransferType = 5169,
    SourceClassLabel = 5170,   // then ": <class>"
    TargetClassLabel = 5171,   // then ": <class>"
    NoScriptConnection = 5172, // (const char* instance, const char* why its open failed)
    NoService = 5173,          // (const char* service)
    // Profile runs in the main process.
    NoConfiguration = 5088,
    NothingToRun = 5050,       // (const char* profile or group)
    ProfileLabel = 5016,       // then ": <profile name>"
    RunTitle = 5159,           // title of a top-level run's timing
    StepSlaveLabel = 5145,     // then " #<slave id>"
    StepLabel = 5146,          // then " <n>: "
    CallBackFailed = 5105,
    LocalSlaveFailed = 5106,
    RemoteSlaveFailed = 5107,  // then the host name
    ContextHResult = 5108,     // context name: the HRESULT of a failed creation
    SlaveEnded = 5284,         // (int step, const char* slave, const char* how it ended)
    SlaveConnectionLost = 5324,  // (int step, const char* slave, const char* how its remote shell ended)
    AbortedBySigint = 5281,    // the cause of an aborted run, noted in its jobs
    AbortedBySigterm = 5282,
    AbortedByClient = 5283,
    EndedAtOnce = 5290,        // why the main process ended a slave: a second Ctrl-C
    StepEndedAtOnce = 5291,    // (int step, const char* slave) a step the end at once stopped
    LastBatchMayBeMissing = 5292,  // a step whose slave ended before its last rows were in the job log
    StoppedConnecting = 5293,  // (const char* instance) still being opened when the abort's grace had passed
    ClientCallFailed = 5285,   // (const char* call, unsigned HRESULT, const char* ": <description>" or "")
    TransactionsNotWritten = 5301, // (int count) entries dropped when the configuration was released
    ApplicationNotAdded = 5095,  // the script object "Application" could not be added to the host
    TransactionFailed = 5141,    // added to each object of a transaction that closed with an error
    TransactionWarning = 5142,   // added to each object of a transaction that closed with a warning
    WrittenThenExitFailed = 5320,  // (const char* exit) leads the failure of an after exit once the row was written
    WrittenButFailed = 5321,     // (int count) the failed objects of a transfer that were written, after 5302
    // Scripts as files: import, export and deletion.
    ImportGlobal = 5148,       // then " <directory>"
    ImportSpecific = 5149,     // then " <directory>"
    ImportConnect = 5150,
    ImportServices = 5151,
    ImportClasses = 5152,
    ImportMapping = 5153,
    ImportingFile = 5154,      // then ": <path>"
    ScriptFileNotTaken = 5155, // (const char* path)
    ScriptEditedInDb = 5156,   // (const char* path)
    NoScriptBase = 5161,       // (const char* directory)
    UnsafeTreeName = 5240,     // (const char* name)
    ReadScriptFailed = 5241,   // (const char* path, const char* reason)
    ReadDirectoryFailed = 5242,  // (const char* directory, const char* reason)
    SaveScriptFailed = 5243,   // (const char* path, const char* reason)
    MakeDirectoryFailed = 5244,  // (const char* directory, const char* reason)
    NoScriptIds = 5245,        // (int count)
    ScriptCheckFailed = 5260,  // (const char* path, const char* refusal)
    ScriptFileRefused = 5261,  // (const char* path, const char* reason)
    TreePlaceTaken = 5262,     // (const char* what, const char* path, const char* other)
    ScriptTakenTwice = 5263,   // (const char* path, const char* other path)
    AmbiguousScriptFile = 5264,  // (const char* path)
    TreeDirShared = 5265,      // (const char* directory, const char* types)
    TreeFileShared = 5266,     // (const char* path, const char* couples)
    // Meta information.
    UnknownCompInst = 5096,
  };
};

#endif  // ZEPSERVER_SERVERMESSAGENUMBERS_H
