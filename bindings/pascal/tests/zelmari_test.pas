{ The Pascal unit against the built library, with Free Pascal.
    zelmari_test VALUE_A VALUE_B     the real library: every check
    zelmari_test --refusing          a library that refuses every call
  Prints each failure with its case, wanted and got; exits 1 on any. }
program zelmari_test;

{$MODE DELPHI}

uses
  cthreads, Classes, SysUtils, zelmari;

var
  Passed, Failed: Integer;

function Hex(const B: TBytes): string;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(B) do Result := Result + LowerCase(IntToHex(B[I], 2));
end;

function FromHex(const S: string): TBytes;
var
  I: Integer;
begin
  Result := nil;
  SetLength(Result, Length(S) div 2);
  for I := 0 to High(Result) do Result[I] := StrToInt('$' + Copy(S, 2 * I + 1, 2));
end;

function Slice(const B: TBytes; From, Count: Integer): TBytes;
begin
  Result := nil;
  SetLength(Result, Count);
  if Count > 0 then Move(B[From], Result[0], Count);
end;

procedure Same(const What, Wanted, Got: string);
begin
  if Wanted = Got then
    Inc(Passed)
  else begin
    Inc(Failed);
    WriteLn('FAIL: ', What);
    WriteLn('  wanted: ', Wanted);
    WriteLn('  got:    ', Got);
  end;
end;

{ Deterministic bytes, different for every seed. }
function Pattern(N: Integer; Seed: LongWord): TBytes;
var
  X: LongWord;
  I: Integer;
begin
  Result := nil;
  SetLength(Result, N);
  {$PUSH}{$Q-}{$R-}
  X := Seed * 2654435761 + 1;
  for I := 0 to N - 1 do begin
    X := X xor (X shl 13); X := X xor (X shr 17); X := X xor (X shl 5);
    Result[I] := Byte(X shr 24);
  end;
  {$POP}
end;

const
  { name, key, plain, cipher (hex): the README's answers and the library's own tests'. }
  KnownAnswers: array[0..6, 0..3] of string = (
    ('empty key, zero block', '', '0000000000000000', 'acec93d9a7c03c98'),
    ('empty key, abcdefgh', '', '6162636465666768', '7c748c2b3cf46d48'),
    ('eight zero key bytes', '0000000000000000', '0000000000000000', 'acec93d9a7c03c98'),
    ('single, 01 23 .. ef', '0123456789abcdef', '6162636465666768', '4e2abd2b8bae142c'),
    ('single, 13 34 .. f1', '133457799bbcdff1', '0123456789abcdef', 'd172a2135bdccb97'),
    ('triple, 16 bytes 00 .. 0f', '000102030405060708090a0b0c0d0e0f', '6162636465666768', '453da9b3ccb8a8e3'),
    ('triple, 15 bytes 01 .. 0f', '0102030405060708090a0b0c0d0e0f', '6162636465666768', '3fe5612ddbe9f2e5'));
  Keys: array[0..2] of string = ('', '0123456789abcdef', '000102030405060708090a0b0c0d0e0f');
  { Block counts on both sides of every point where the library changes how
    it works a call: the many-block engines from 37 to 77 blocks, by
    processor, word size and key mode, and their batches of 128, 256, 512. }
  Batches: array[0..9] of Integer = (127, 128, 129, 255, 256, 257, 511, 512, 513, 1025);

procedure KnownAnswersBothDirections;
var
  I: Integer;
  Key, Plain, Cipher: TBytes;
begin
  for I := 0 to High(KnownAnswers) do begin
    Key := FromHex(KnownAnswers[I, 1]);
    Plain := FromHex(KnownAnswers[I, 2]);
    Cipher := FromHex(KnownAnswers[I, 3]);
    Same(KnownAnswers[I, 0] + ': Encrypt', KnownAnswers[I, 3], Hex(Encrypt(Plain, Key)));
    Same(KnownAnswers[I, 0] + ': Decrypt', KnownAnswers[I, 2], Hex(Decrypt(Cipher, Key)));
  end;
end;

procedure CheckLength(N: Integer; const Data, Key: TBytes; const Blocks: array of TBytes);
var
  Rounded, I: Integer;
  Padded, Wanted, Got: TBytes;
  What: string;
begin
  What := Format('%d bytes, %d-byte key', [N, Length(Key)]);
  Rounded := (N + 7) div 8 * 8;
  SetLength(Padded, Rounded);
  FillChar(Padded[0], Rounded, 0);
  Move(Data[0], Padded[0], N);
  SetLength(Wanted, 0);
  for I := 0 to N div 8 - 1 do Wanted := Concat(Wanted, Blocks[I]);
  if N mod 8 <> 0 then Wanted := Concat(Wanted, Encrypt(Slice(Padded, Rounded - 8, 8), Key));
  Got := Encrypt(@Data[0], N, Key);
  Same(What + ': Encrypt', Hex(Wanted), Hex(Got));
  Same(What + ': Decrypt', Hex(Padded), Hex(Decrypt(Got, Key)));
  Same(What + ': Encrypt(Decrypt)', Hex(Padded), Hex(Encrypt(Decrypt(@Data[0], N, Key), Key)));
end;

procedure LengthsPadWithZerosAndMatchBlockByBlock;
var
  K, I, N: Integer;
  Data, Key: TBytes;
  Blocks: array of TBytes;
begin
  Data := Pattern(8 * 1025, 5);
  SetLength(Blocks, 1025);
  for K := 0 to High(Keys) do begin
    Key := FromHex(Keys[K]);
    for I := 0 to High(Blocks) do Blocks[I] := Encrypt(@Data[8 * I], 8, Key);
    for N := 1 to 70 do CheckLength(N, Data, Key, Blocks);
    for N := 35 to 79 do begin
      CheckLength(8 * N - 1, Data, Key, Blocks);
      CheckLength(8 * N, Data, Key, Blocks);
    end;
    for I := 0 to High(Batches) do begin
      CheckLength(8 * Batches[I] - 1, Data, Key, Blocks);
      CheckLength(8 * Batches[I], Data, Key, Blocks);
    end;
  end;
end;

procedure DigestAndValues(const WantA, WantB: string);
var
  None: TBytes;
begin
  SetLength(None, 0);
  Same('digest of nothing', 'aaaaaaaaaaaaaaaa', Hex(Digest(None, None, None)));
  Same('digest ab / c / d', '942f7a272bd6ce74', Hex(Digest(FromHex('6162'), FromHex('63'), FromHex('64'))));
  Same('digest abc / empty / abc', 'afca0964afca0964', Hex(Digest(FromHex('616263'), None, FromHex('616263'))));
  Same('ValueA', LowerCase(WantA), Hex(ValueA));
  Same('ValueB', LowerCase(WantB), Hex(ValueB));
end;

type
  TCall = (cEncrypt, cDecrypt, cEncryptBytes, cDigest, cValueA, cValueB);

{ Runs one call and names the exception it raised, or what it returned. }
function Outcome(Call: TCall; Data: PByte; Count: Int64; const A, B, C: TBytes): string;
var
  Got: TBytes;
begin
  try
    case Call of
      cEncrypt: Got := Encrypt(Data, Count, A);
      cDecrypt: Got := Decrypt(Data, Count, A);
      cEncryptBytes: Got := Encrypt(B, A);
      cDigest: Got := Digest(A, B, C);
      cValueA: Got := ValueA;
      cValueB: Got := ValueB;
    end;
    Result := 'returned ' + Hex(Got);
  except
    on E: Exception do Result := E.ClassName;
  end;
end;

procedure BadCalls;
var
  Eight, None, Three: TBytes;
  I: Integer;
  Call: TCall;
  Name: string;
const
  { Each would wrap, as an Int32, to a length that the library takes:
    2^32 + 8 to 8, 2^32 + 1 to 1; the others pass 2^31 - 8. }
  Huge: array[0..4] of Int64 = (2147483641, 2147483648, 4294967288, 4294967297, 4294967304);
begin
  Eight := FromHex('6162636465666768');
  SetLength(None, 0);
  Three := FromHex('616263');
  for Call := cEncrypt to cDecrypt do begin
    if Call = cEncrypt then Name := 'Encrypt' else Name := 'Decrypt';
    { The pointer is to 8 bytes: a check that came too late would read past them. }
    for I := 0 to High(Huge) do
      Same(Format('%s: %d bytes', [Name, Huge[I]]), 'EArgumentOutOfRangeException',
        Outcome(Call, @Eight[0], Huge[I], None, None, None));
    Same(Name + ': -8 bytes', 'EArgumentOutOfRangeException', Outcome(Call, @Eight[0], -8, None, None, None));
    Same(Name + ': 0 bytes', 'EArgumentException', Outcome(Call, @Eight[0], 0, None, None, None));
    Same(Name + ': nil data', 'EArgumentException', Outcome(Call, nil, 8, None, None, None));
  end;
  Same('Encrypt: empty TBytes', 'EArgumentException', Outcome(cEncryptBytes, nil, 0, None, None, None));
  Same('Digest: A shorter than B + C', 'EArgumentException',
    Outcome(cDigest, nil, 0, FromHex('61'), FromHex('62'), FromHex('63')));
  Same('Digest: A longer than B + C', 'EArgumentException', Outcome(cDigest, nil, 0, Three, FromHex('62'), FromHex('63')));
end;

type
  TWorker = class(TThread)
  public
    Seed: Integer;
    Data, Key, Want: TBytes;
    Errors: Integer;
    FirstError: string;
  protected
    procedure Execute; override;
  end;

procedure TWorker.Execute;
var
  I, N: Integer;
  Got: TBytes;
begin
  for I := 0 to 299 do begin
    N := 8 * (1 + (Seed * 31 + I * 7) mod 300);
    try
      Got := Encrypt(@Data[0], N, Key);
      if (Hex(Got) <> Hex(Slice(Want, 0, N))) or (Hex(Decrypt(Got, Key)) <> Hex(Slice(Data, 0, N))) then begin
        Inc(Errors);
        if FirstError = '' then FirstError := Format('thread %d: wrong bytes for %d', [Seed, N]);
      end;
    except
      on E: Exception do begin
        Inc(Errors);
        if FirstError = '' then FirstError := Format('thread %d: %s', [Seed, E.Message]);
      end;
    end;
  end;
end;

procedure ThreadsNeverSeeARefusal;
var
  Workers: array[0..3] of TWorker;
  I: Integer;
  Data, Key, Want: TBytes;
  Report: string;
begin
  { Without the unit's lock the library refuses most overlapping calls. }
  Data := Pattern(8 * 300, 9);
  Key := FromHex('000102030405060708090a0b0c0d0e0f');
  Want := Encrypt(Data, Key);
  for I := 0 to 3 do begin
    Workers[I] := TWorker.Create(True);
    Workers[I].Seed := I;
    Workers[I].Data := Data;
    Workers[I].Key := Key;
    Workers[I].Want := Want;
  end;
  for I := 0 to 3 do Workers[I].Start;
  Report := '';
  for I := 0 to 3 do begin
    Workers[I].WaitFor;
    if Workers[I].Errors > 0 then Report := Report + Workers[I].FirstError + '; ';
    Workers[I].Free;
  end;
  Same('threads: errors', '', Report);
end;

procedure Refusals;
var
  Eight, None: TBytes;
begin
  Eight := FromHex('6162636465666768');
  SetLength(None, 0);
  Same('Encrypt refused', 'EZelmariError', Outcome(cEncrypt, @Eight[0], 3, None, None, None));
  Same('Decrypt refused', 'EZelmariError', Outcome(cDecrypt, @Eight[0], 8, Eight, None, None));
  Same('Digest refused', 'EZelmariError', Outcome(cDigest, nil, 0, FromHex('6162'), FromHex('63'), FromHex('64')));
  Same('ValueA refused', 'EZelmariError', Outcome(cValueA, nil, 0, None, None, None));
  Same('ValueB refused', 'EZelmariError', Outcome(cValueB, nil, 0, None, None, None));
end;

begin
  if (ParamCount = 1) and (ParamStr(1) = '--refusing') then
    Refusals
  else if ParamCount = 2 then begin
    KnownAnswersBothDirections;
    LengthsPadWithZerosAndMatchBlockByBlock;
    DigestAndValues(ParamStr(1), ParamStr(2));
    BadCalls;
    ThreadsNeverSeeARefusal;
  end else begin
    WriteLn(StdErr, 'usage: zelmari_test VALUE_A VALUE_B | --refusing');
    Halt(2);
  end;
  WriteLn(Passed, ' passed, ', Failed, ' failed');
  if Failed <> 0 then Halt(1);
end.
