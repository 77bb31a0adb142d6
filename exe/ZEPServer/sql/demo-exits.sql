-- The demo's user exits, added by scripts/demo.sh to a database made by
-- scripts/make-config-db.sh --demo: a VBScript mapping script (type 3) on
-- the class couple ITEMS -> ITEMS of config-demo.sql.
--
BEGIN;

-- Items under 0.60 are not archived; names are archived in capitals;
-- each item is looked up in the archive's ITEMS first, to count new and
-- known items; and the end of the transfer logs one transaction of type 6
-- (information) with those counts. OnBeforeCopy writes every field itself
-- and returns UE_SKIP_MAPPING, because the copy of the field couples that
-- follows it would otherwise write the source's name over the new one.
-- Its id is the next one of the sequence that the script import hands ids
-- out of (ZEP_SEQUENCE 'ZEP_SCRIPT'), so that no imported script takes it.
INSERT OR IGNORE INTO ZEP_SEQUENCE VALUES ('ZEP_SCRIPT', 0);
UPDATE ZEP_SEQUENCE SET LASTID = LASTID + 1 WHERE SEQUENCEKEY = 'ZEP_SCRIPT';
INSERT INTO ZEP_Script SELECT LASTID, 0, 'DemoItemsExits', 3, 0,
'Const UE_OK = 0
Const UE_SKIP_RECORD = 2
Const UE_SKIP_MAPPING = 3
Dim newItems, knownItems

Sub OnStartDataTransfer(src, dst)
  newItems = 0
  knownItems = 0
End Sub

Function OnBeforeDataTransferObject(src, tgt, isNew)
  If src.AMOUNT < 0.6 Then
    OnBeforeDataTransferObject = UE_SKIP_RECORD
  Else
    OnBeforeDataTransferObject = UE_OK
  End If
End Function

Function OnBeforeCopy(src, tgt, isNew)
  Set archived = Application.DestinationConnection.Classes("ITEMS").GetObject(src.ID)
  If archived Is Nothing Then
    newItems = newItems + 1
  Else
    knownItems = knownItems + 1
  End If
  tgt.ID = src.ID
  tgt.NAME = UCase(src.NAME)
  tgt.AMOUNT = src.AMOUNT
  OnBeforeCopy = UE_SKIP_MAPPING
End Function

Sub OnTerminateDataTransfer(src, dst)
  Application.LogTransaction 6, 1, "Demo exits: " & newItems & " new, " & knownItems & " known", src.Name, dst.Name
End Sub
' FROM ZEP_SEQUENCE WHERE SEQUENCEKEY = 'ZEP_SCRIPT';

UPDATE ZEP_ClassCouple SET SCRIPTID = (SELECT LASTID FROM ZEP_SEQUENCE WHERE SEQUENCEKEY = 'ZEP_SCRIPT')
  WHERE CLASSCOUPLEID = 1;

COMMIT;
