Attribute VB_Name = "Zelmari"
' zelmari for VB6: the Declare lines for zelmari_vb.dll, which forwards each
' call to zelmari.dll. VB6 can call only stdcall functions and zelmari.dll's
' exports are cdecl, so a Declare of zelmari.dll itself would leave the stack
' unbalanced. Put zelmari_vb.dll and zelmari.dll (both 32-bit) beside the
' program or on its DLL search path.
'
' Pass the first element of a Byte array (ByRef), as in
'     zv_func1(outBuf(0), inBuf(0), 8, keyBuf(0), 0)
' The cipher reads and writes the length rounded up to whole 8-byte blocks:
' dimension both arrays for that. An empty key still needs an array (length
' 0, but element 0 must exist). Each function returns 1 when done, 0 when
' refused (nothing written); a func1/func2 call that overlaps another one is
' refused, so run one at a time.
'
' Untested in VB6 itself: the test suite calls zelmari_vb.dll the way these
' Declares do, stdcall by name, under Wine.
Option Explicit

Public Declare Function zv_func1 Lib "zelmari_vb.dll" (ByRef output As Byte, ByRef inp As Byte, _
    ByVal length As Long, ByRef key As Byte, ByVal keyLength As Long) As Long
Public Declare Function zv_func2 Lib "zelmari_vb.dll" (ByRef output As Byte, ByRef inp As Byte, _
    ByVal length As Long, ByRef key As Byte, ByVal keyLength As Long) As Long
Public Declare Function zv_func3 Lib "zelmari_vb.dll" (ByRef output As Byte, ByRef a As Byte, _
    ByVal aLength As Long, ByRef b As Byte, ByVal bLength As Long, ByRef c As Byte, ByVal cLength As Long) As Long
Public Declare Function zv_func4 Lib "zelmari_vb.dll" (ByRef output As Byte) As Long
Public Declare Function zv_func5 Lib "zelmari_vb.dll" (ByRef output As Byte) As Long
