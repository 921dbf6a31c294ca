{ zelmari for Delphi and Free Pascal: the five exports of zelmari.dll
  (Windows) or libzelmari.so.1 (Linux), cdecl as the library is built, and
  functions over TBytes that pad the data to whole 8-byte blocks with zero
  bytes, return whole blocks, check every length before the library is
  called, raise EZelmariError on a refusal, and run one Encrypt/Decrypt at a
  time so that the library's refusal of an overlapping call never reaches
  the threads of this program through them.

  Tested with Free Pascal on Linux; untested on Delphi itself. With Free
  Pascal on Unix, a program that runs these from several threads lists the
  unit cthreads first in its uses clause, as every threaded program there
  does. }
unit zelmari;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils, SyncObjs;

const
{$IFDEF MSWINDOWS}
  ZelmariLibrary = 'zelmari.dll';
{$ELSE}
  ZelmariLibrary = 'zelmari';   { libzelmari.so: linked with -lzelmari }
{$ENDIF}
  ZelmariBlockSize = 8;
  { The longest data Encrypt and Decrypt take: its rounding stays an Int32. }
  ZelmariMaxLength = High(Int32) - 7;

type
  { The library refused a call that passed this unit's checks. }
  EZelmariError = class(Exception);

{ The exports as the library declares them. }
function func1(output, input: PByte; length: Int32; key: PByte; keyLength: Int32): Int32; cdecl; external ZelmariLibrary;
function func2(output, input: PByte; length: Int32; key: PByte; keyLength: Int32): Int32; cdecl; external ZelmariLibrary;
function func3(output, a: PByte; aLength: Int32; b: PByte; bLength: Int32; c: PByte; cLength: Int32): Int32; cdecl; external ZelmariLibrary;
function func4(output: PByte): Int32; cdecl; external ZelmariLibrary;
function func5(output: PByte): Int32; cdecl; external ZelmariLibrary;

{ Encrypts Data under Key, block by block; the result is Data padded with
  zero bytes to whole 8-byte blocks, encrypted. Keys of 0 to 8 bytes run
  single mode, longer keys two-key triple mode. Raises EArgumentException
  for empty data, EArgumentOutOfRangeException past ZelmariMaxLength bytes,
  EZelmariError when the library refuses. }
function Encrypt(const Data, Key: TBytes): TBytes; overload;
{ Count bytes at Data, checked as above (a negative Count raises
  EArgumentOutOfRangeException). }
function Encrypt(Data: PByte; Count: Int64; const Key: TBytes): TBytes; overload;
{ The inverse of Encrypt, padded and checked the same way. }
function Decrypt(const Data, Key: TBytes): TBytes; overload;
function Decrypt(Data: PByte; Count: Int64; const Key: TBytes): TBytes; overload;
{ The 8-byte digest of A, B and C; Length(A) must be Length(B) + Length(C)
  (EArgumentException), and the three may not add up past High(Int32)
  (EArgumentOutOfRangeException). }
function Digest(const A, B, C: TBytes): TBytes;
{ The library's fixed 8-byte values A and B. }
function ValueA: TBytes;
function ValueB: TBytes;

implementation

var
  CipherLock: TCriticalSection;

function Run(Data: PByte; Count: Int64; const Key: TBytes; Decrypting: Boolean): TBytes;
var
  Rounded: Int32;
  Input: TBytes;
  Spare: Byte;
  KeyPtr: PByte;
  Done: Int32;
begin
  if Count < 0 then
    raise EArgumentOutOfRangeException.CreateFmt('zelmari: a negative length (%d)', [Count]);
  if Count = 0 then
    raise EArgumentException.Create('zelmari: no data; the cipher needs at least one byte');
  if Count > ZelmariMaxLength then
    raise EArgumentOutOfRangeException.CreateFmt('zelmari: %d bytes; the library takes at most %d',
      [Count, ZelmariMaxLength]);
  if Data = nil then
    raise EArgumentException.Create('zelmari: no data (nil)');
  if Int64(Length(Key)) > High(Int32) then
    raise EArgumentOutOfRangeException.Create('zelmari: a key past High(Int32) bytes');
  Rounded := Int32((Count + ZelmariBlockSize - 1) div ZelmariBlockSize * ZelmariBlockSize);
  { The library reads whole blocks: the data, zero-padded, in a buffer of its own. }
  Input := nil;
  SetLength(Input, Rounded);
  FillChar(Input[0], Rounded, 0);
  Move(Data^, Input[0], Count);
  Result := nil;
  SetLength(Result, Rounded);
  { Never a nil key, which the library refuses, for an empty one. }
  Spare := 0;
  if Length(Key) > 0 then KeyPtr := @Key[0] else KeyPtr := @Spare;
  CipherLock.Acquire;
  try
    if Decrypting then
      Done := func2(@Result[0], @Input[0], Rounded, KeyPtr, Int32(Length(Key)))
    else
      Done := func1(@Result[0], @Input[0], Rounded, KeyPtr, Int32(Length(Key)));
  finally
    CipherLock.Release;
  end;
  if Done <> 1 then
    raise EZelmariError.CreateFmt('zelmari: the library refused %d bytes ' +
      '(another call into it from outside this unit may be running)', [Rounded]);
end;

function FirstOrSpare(const Data: TBytes; Spare: PByte): PByte;
begin
  if Length(Data) > 0 then Result := @Data[0] else Result := Spare;
end;

function Encrypt(const Data, Key: TBytes): TBytes;
var
  Spare: Byte;
begin
  Result := Run(FirstOrSpare(Data, @Spare), Length(Data), Key, False);
end;

function Encrypt(Data: PByte; Count: Int64; const Key: TBytes): TBytes;
begin
  Result := Run(Data, Count, Key, False);
end;

function Decrypt(const Data, Key: TBytes): TBytes;
var
  Spare: Byte;
begin
  Result := Run(FirstOrSpare(Data, @Spare), Length(Data), Key, True);
end;

function Decrypt(Data: PByte; Count: Int64; const Key: TBytes): TBytes;
begin
  Result := Run(Data, Count, Key, True);
end;

function Digest(const A, B, C: TBytes): TBytes;
var
  Spare: Byte;
begin
  if Int64(Length(A)) + Length(B) + Length(C) > High(Int32) then
    raise EArgumentOutOfRangeException.Create('zelmari: A, B and C add up past High(Int32) bytes');
  if Int64(Length(A)) <> Int64(Length(B)) + Length(C) then
    raise EArgumentException.CreateFmt('zelmari: Length(A) must be Length(B) + Length(C): %d <> %d + %d',
      [Length(A), Length(B), Length(C)]);
  Result := nil;
  SetLength(Result, 8);
  Spare := 0;
  if func3(@Result[0], FirstOrSpare(A, @Spare), Int32(Length(A)), FirstOrSpare(B, @Spare), Int32(Length(B)),
           FirstOrSpare(C, @Spare), Int32(Length(C))) <> 1 then
    raise EZelmariError.Create('zelmari: the library refused the digest');
end;

function ValueA: TBytes;
begin
  Result := nil;
  SetLength(Result, 8);
  if func4(@Result[0]) <> 1 then
    raise EZelmariError.Create('zelmari: the library refused value A');
end;

function ValueB: TBytes;
begin
  Result := nil;
  SetLength(Result, 8);
  if func5(@Result[0]) <> 1 then
    raise EZelmariError.Create('zelmari: the library refused value B');
end;

initialization
  CipherLock := TCriticalSection.Create;
finalization
  CipherLock.Free;
end.
