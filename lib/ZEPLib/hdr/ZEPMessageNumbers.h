// ZEPMsg: the numbers of the library's messages (catalogue "ZEPLibMsgFile").
//
// A status raised by the library carries one of these as its value; the
// catalogue holds the text of each. Texts that take printf arguments say so
// here, and their callers pass exactly those arguments.
#ifndef ZEPLIB_ZEPMESSAGENUMBERS_H
#define ZEPLIB_ZEPMESSAGENUMBERS_H

class ZEPMsg {
 public:
  enum Number {
    MatchAttributeUnknown = 3001,   // (const char* attribute, const char* class)
    AttributeOrderInvalid = 3004,   // (int order, const char* class)
    TableUnknown = 3005,            // (const char* table)
    UnknownException = 3007,
    RangeTake = 3010,
    NotImplemented = 3011,
    NoDllNewAdapter = 3013,
    ModuleNotLoaded = 3014,
    NoAdapterCreated = 3015,
    ComError = 3016,
    EmptyIterator = 3020,
    InvalidObject = 3021,
    TransactionNotOnStack = 3022,
    OpenOnNoAdapter = 3023,
    KeyIndexInvalid = 3024,
    ForeignKeyIndexInvalid = 3025,
    InvalidSourceObject = 3027,
    ListOnNoAdapter = 3029,
    ConnectionUnknown = 3030,
    PropertyUnknown = 3032,
    ServiceUnknown = 3033,
    TransactionNotActive = 3042,
    TransactionStarted = 3043,
    ViewColumnExists = 3044,
    ViewExists = 3045,
    PropertyExists = 3048,
    SkipObject = 3049,              // marker: the transfer skips the object
    AbortTransfer = 3050,           // marker: the transfer stops
    EndOfIteration = 3051,
    PropertyNotWritable = 3053,     // (const char* property)
    ClassNotReadable = 3054,
    ClassNotWritable = 3055,
    FilterNotSupported = 3056,
    CollectionFrozen = 3057,
    ConnectPropertyMissing = 3058,
    ProviderError = 3059,
    NoKey = 3060,
    NoMatch = 3061,
    NothingToSave = 3064,
    NullNotAllowed = 3065,
    SeveralObjects = 3068,
    ViewUnknown = 3069,
    ViewColumnUnknown = 3070,
    AttributeUnknown = 3071,
    LabelForeignKeys = 3073,        // text only
    LabelKeys = 3074,               // text only
    LabelAttributes = 3075,         // text only
    KeyValueCount = 3076,
    MatchMismatch = 3077,
    TargetMatched = 3078,
    TypeMismatch = 3079,
    ClassLocked = 3080,
    ElementNotInCollection = 3081,  // a collection has no element of that index or name
    ObjectNotFound = 3085,
    SkipDefault = 3088,             // marker: a user exit supplied the result
    RegistryKeyUnreadable = 3089,
    NoModulePath = 3090,
    SystemError = 3091,
    CommitFailed = 3092,
    ClassStillReferenced = 3093,
    LiveObjectRemains = 3094,
    DeleteUnreferencedNoKey = 3096,
    NetDeleteUnsupported = 3097,
    ErrorSlotNotEmpty = 3098,
    LabelSource = 3099,             // text only
    LabelTarget = 3100,             // text only
    LabelManyValues = 3101,         // text only
    DeleteModeUnknown = 3102,
    CommitLostObjects = 3103,       // (int objects)
    DeleteUnreferencedSkipped = 3104,  // (int objects)
    ValueNotConvertible = 3105,  // (const char* value, const char* attribute, const char* class, const char* type)
    DeleteUnreferencedCut = 3106  // (int objects)
  };

  // The arguments the callers of a number pass, as a printf format of their
  // conversions alone ("%d%s"; "" for a number that takes none). The
  // catalogue's texts are formatted only when their conversions agree.
  static const char* Arguments(int prmNumber);
};

#endif  // ZEPLIB_ZEPMESSAGENUMBERS_H
