#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs (corpus/NAME/...) from the valid inputs of the tests.

Usage: python3 fuzz/seeds.py [fuzz build dir, default build-fuzz]
Two seeds come from the built targets themselves (QV_FUZZ_SEED): the printer's default DEVMODE
and the emulated printer's USB answers. Seeds are written only where no file of that name is.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build-fuzz')


def put(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return
    if isinstance(data, str):
        data = data.encode('latin-1')
    with open(path, 'wb') as out:
        out.write(data)


def from_target(target, name):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return
    env = dict(os.environ, QV_FUZZ_SEED=path, QV_TIME_SCALE='0.01')
    subprocess.run([os.path.join(BUILD, 'bin', 'fuzz_' + target)], env=env, check=True)
    if os.path.getsize(path) == 0:
        os.remove(path)
        sys.exit('fuzz_%s wrote an empty seed %s' % (target, name))


# ---- job stream ---------------------------------------------------------------------------------
def record(kind, payload=b'', value=0):
    return struct.pack('<5I', kind, len(payload), 0, 0, value) + payload


def job_header(copies, side, flags=0):
    return record(0x01, struct.pack('<I4B3I', copies, side, 0, 0, 0, flags, 0, 0))


SETTINGS = bytes([ord('H'), 2, 1, 7, 0xF0, 2, 1, 3])
PAGE_END, JOB_END = record(0xF3), record(0xF5)
put('jobstream', 'one-side', job_header(1, 16) + record(0xC0, SETTINGS) + PAGE_END + JOB_END)
put('jobstream', 'two-sides', job_header(1, 32) + record(0xC0, SETTINGS) + PAGE_END + record(0xC0, SETTINGS) +
    PAGE_END + JOB_END)
put('jobstream', 'copies-and-data', job_header(2, 16) + record(0xC0, SETTINGS) + record(0x41, b'%B1234^NAME?') +
    record(0x20, b'\x01\x02\x03') + record(0x60, b'user') + record(0x70, b'\x00\x01') + PAGE_END + JOB_END)
put('jobstream', 'two-cards', job_header(1, 16) + record(0xC0, SETTINGS) + PAGE_END + record(0xC0, SETTINGS) +
    PAGE_END + JOB_END)
put('jobstream', 'no-pages', job_header(1, 16) + JOB_END)
put('jobstream', 'file-error', job_header(1, 16) + record(0xD0, struct.pack('<I', 0xEFFFD000) + bytes(1024)) +
    PAGE_END + JOB_END)

# ---- port property ------------------------------------------------------------------------------
def property_bytes(port_type, adapter=1, target=2):
    prop = bytearray(648)
    struct.pack_into('<I', prop, 0, port_type)
    prop[504], prop[505] = adapter, target
    return bytes(prop)


put('portproperty', 'printer-port', b'\x00' + property_bytes(3))
file_port = bytearray(property_bytes(1))
file_port[8:8 + 6] = 'TQM'.encode('utf-16-le')
file_port[40:40 + 6] = 'PRN'.encode('utf-16-le')
file_port[72:72 + 14] = 'C:\\out'.encode('utf-16-le')
struct.pack_into('<I', file_port, 500, 1)
put('portproperty', 'file-port', b'\x00' + bytes(file_port))
put('portproperty', 'short', b'\x00' + property_bytes(3)[:100])
put('portproperty', 'empty', b'\x00')
put('portproperty', 'text-value', b'\xf1' + property_bytes(3))

# ---- look-up tables -----------------------------------------------------------------------------
def curves(separator):
    return ''.join(str(v) + separator for _ in range(4) for v in range(256))


put('lut', 'identity-commas', curves(','))
put('lut', 'identity-crlf', curves('\r\n'))
put('lut', 'wrapped-values', '300\n-1a2\n' + curves('\n')[:2000])
put('lut', 'too-short', '1,2,3\n')
put('lut', 'binary-head', b'LUT24\x00' + bytes(10) + bytes(1000))

# ---- UV overlay images --------------------------------------------------------------------------
def bmp(width, height, bits, palette=(), pixel=lambda x, y: 0xFFFFFF, compression=0, colours=0, data=None):
    rows = abs(height)
    stride = (width * bits + 31) // 32 * 4
    offset = 54 + 4 * len(palette)
    if data is None:
        body = bytearray(stride * rows)
        for y in range(rows):
            row = (rows - 1 - y) * stride if height > 0 else y * stride
            for x in range(width):
                v = pixel(x, y)
                if bits in (24, 32):
                    body[row + x * bits // 8:row + x * bits // 8 + 3] = bytes([v & 255, v >> 8 & 255, v >> 16 & 255])
                elif bits == 16:
                    struct.pack_into('<H', body, row + 2 * x, v & 0xFFFF)
                elif bits == 8:
                    body[row + x] = v & 255
                elif bits == 4:
                    body[row + x // 2] |= (v & 15) << (0 if x & 1 else 4)
                elif bits == 1:
                    body[row + x // 8] |= (v & 1) << (7 - x % 8)
        data = bytes(body)
    heads = b'BM' + struct.pack('<IHHI', offset + len(data), 0, 0, offset)
    heads += struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, compression, len(data), 2835, 2835, colours, 0)
    return heads + b''.join(struct.pack('<I', c) for c in palette) + data


put('overlay', 'rgb24', bmp(10, 10, 24, pixel=lambda x, y: (x * 20) << 16 | (y * 20) << 8 | 0x40))
put('overlay', 'rgb32', bmp(6, 4, 32, pixel=lambda x, y: 0x808080 if x == y else 0xFFFFFF))
put('overlay', 'rgb16', bmp(6, 4, 16, pixel=lambda x, y: 0x7C00 >> x))
put('overlay', 'palette8', bmp(8, 3, 8, palette=[0xFFFFFF, 0, 0x808080], pixel=lambda x, y: x % 4))
put('overlay', 'palette4', bmp(9, 3, 4, palette=[0xFFFFFF, 0x202020], pixel=lambda x, y: (x + y) % 3))
put('overlay', 'mono', bmp(17, 5, 1, palette=[0xFFFFFF, 0], pixel=lambda x, y: (x ^ y) & 1))
put('overlay', 'short-data', bmp(10, 10, 24)[:100])

# ---- security-erase pattern ---------------------------------------------------------------------
put('erase', 'stripes', bytes((k // 7) % 2 * 0xFF for k in range(4096)))
put('erase', 'empty', b'')
put('erase', 'one-row', bytes([0x0F]) * 2072)

# ---- network replies ----------------------------------------------------------------------------
def reply(kind, code, status, sequence, body=b''):
    padded = body + bytes(-len(body) % 4)
    return struct.pack('>BBBBIII', kind, 0, code, 0, (16 + len(padded)) // 4 - 2, status, sequence) + padded


def greeting(code):
    body = bytearray(104)
    body[14:21] = b'QV-4100'
    return reply(0xF3, code, 0, 0x01020304, bytes(body))


four = bytes([1, 2, 3, 4])
replies = b''.join([reply(0xF1, 0x04, 0, 5, four), reply(0xF1, 0x05, 0, 5, four), reply(0xF1, 0x06, 0, 5, four),
                    reply(0xF1, 0x03, 0, 5, bytes([1, 0, 0, 0])), reply(0xF1, 0x07, 0, 5, four),
                    reply(0xF1, 0x08, 0, 5, four), reply(0xF1, 0x18, 0, 5, four), reply(0xF3, 0x06, 0, 5, four),
                    reply(0xF3, 0x05, 0, 5, bytes(104)), reply(0xF1, 0x03, 0, 5), reply(0xF1, 0x04, 7, 5, four),
                    reply(0xF1, 0x02, 0x0002D300, 5)])
magnetic = reply(0xF1, 0x03, 0, 6, bytes([8, 0, 1, 0, 2, 0x36, 5]) + b'\x21\x22\x23\x24\x25')
put('netreply', 'replies', b'\x00' + replies)
put('netreply', 'magnetic', b'\x00' + magnetic)
put('netreply', 'go-ahead', b'\x02' + reply(0xF3, 0x04, 0, 0) + reply(0xF1, 0x06, 0, 1, four) + reply(0xF3, 0x03, 0, 0))
put('netreply', 'own-greeting', b'\x01' + greeting(2) + reply(0xF1, 0x06, 0, 5, four))
put('netreply', 'refused', b'\x01' + greeting(1))
put('netreply', 'short-greeting', b'\x01' + greeting(2)[:116])

# ---- INI files ----------------------------------------------------------------------------------
SAMPLE = ('; settings\r\n[General]\r\nName = Card Printer \r\nQuoted="  spaced  "\r\nSingle=\'x\'\r\n'
          'Mismatch="abc\'\r\nEmpty=\r\nSemi=a;b\r\nDup=first\r\nDup=second\r\nNumber=42\r\nNegative=-1\r\n'
          'Hex=0x1F\r\nJunk=12abc\r\nText=abc\r\n\r\n[Other Section]\r\nkey=v\r\n'
          '[\x93\xfa\x96\x7b]\r\n\x96\xbc\x91\x4f=\x83\x4a\x81\x5b\x83\x68\r\n')
put('ini', 'sample', SAMPLE)
put('ini', 'bare-lf', SAMPLE.replace('\r\n', '\n'))
put('ini', 'utf16', b'\xff\xfe' + '[General]\r\nName=Card\r\n[日本]\r\n名前=カード\r\n'.encode('utf-16-le'))
put('ini', 'no-sections', 'key=value\r\nnoequals\r\n')

# ---- the setup launcher's file (UTF-16LE) -------------------------------------------------------
LAUNCHER = ('[Title-E]\r\nQV-4100 Setup\r\n-24,Arial\r\n[Title-J]\r\nQV-4100 セットアップ\r\n'
            '[License-E]\r\nlicence.txt\r\n[Process-1]\r\ndrvinst.exe /usb\r\n\\Z:\\bin\\x /j\r\n   \r\n'
            '[Process-3]\r\n"net inst.exe" /lan\r\n"open.exe\r\n[Process-0]\r\nmanual.exe\r\n'
            '[Process-6]\r\nQVMonitor\r\nQVMonitor\r\nNoKey\r\n[Process-20]\r\nx\r\n[Process-x]\r\ny\r\n')
put('launcherini', 'sample', LAUNCHER.encode('utf-16-le'))
put('launcherini', 'bom-bare-lf', b'\xff\xfe' + LAUNCHER.replace('\r\n', '\n').encode('utf-16-le'))
put('launcherini', 'long-line', ('[Title-E]\n' + 'a' * 300 + '\n[Process-2]\n' + '"' * 300).encode('utf-16-le'))

# ---- registry store -----------------------------------------------------------------------------
def name_hex(name):
    return name.encode('utf-16-le').hex() or '-'


def store(keys, written=133500000000000000):
    """keys: (depth, name, [(type, value name, bytes)])"""
    lines = ['QVREG 1', 'next %d' % (len(keys) + 1)]
    for number, (depth, name, values) in enumerate(keys, 1):
        lines.append('K %d %d %d %s' % (depth, number, written, name_hex(name)))
        for kind, value_name, data in values:
            lines.append('V %d %s %s' % (kind, name_hex(value_name), data.hex() or '-'))
    return '\n'.join(lines) + '\n'


put('registry', 'machine', store([
    (1, 'MACHINE', []), (2, 'SOFTWARE', []), (3, 'QV', [(4, 'Count', struct.pack('<I', 3)),
                                                       (1, 'Name', 'Card\0'.encode('utf-16-le')),
                                                       (3, 'Blob', bytes(range(16))), (3, '', b'')]),
    (2, 'SYSTEM', []), (3, 'CurrentControlSet', []), (4, 'Control', []), (5, 'Print', []),
    (6, 'Monitors', []), (7, 'QV-4100U Port', []), (8, 'Ports', []),
    (9, 'USB001', [(3, 'Property', property_bytes(3))]),
    (1, 'USER', []), (2, 'user', []), (3, 'Printers', [(7, 'List', 'a\0b\0\0'.encode('utf-16-le'))])]))
put('registry', 'empty', 'QVREG 1\nnext 1\n')

# ---- card engines: a job, the error procedure's answers, then faults of six bytes ----------------
def fault(kind, step, key=0, asc=0, ascq=0, flags=0):
    return bytes([kind, step, key, asc, ascq, flags])


for monitor in ('cardengine_usb', 'cardengine_net'):
    for job in range(8):
        put(monitor, 'job-%d' % job, bytes([job, 0x15]))
    put(monitor, 'ribbon-out', bytes([0, 0x15]) + fault(0, 12, 0x03, 0x4E, 0x00))
    put(monitor, 'busy-then-jam', bytes([1, 0x05]) + fault(5, 9) + fault(1, 10, 0x03, 0x70, 0x00, 0x08))
    put(monitor, 'transport', bytes([0, 0x15]) + fault(7, 0, 1, 0, 0) + fault(7, 0, 2, 1, 0x2A))

# ---- driver profiles ------------------------------------------------------------------------------
PROFILE = ('[Device]\r\nprinter=QV-4100 Card Printer Driver\r\ntype=256\r\n[Unit]\r\nturnover=1\r\n'
           '[Setup]\r\ncard=256\r\norientation=2\r\ncopies=12\r\nload_r=2\r\n[Print]\r\nside=32\r\nb_first=16\r\n'
           'modeA=19\r\nk_modeA=33\r\n[Color]\r\nflag=1\r\nbrightness=0\r\n[LUT]\r\nflag=1\r\nindex=1\r\n'
           'name_1=table\r\nfile_1=C:\\lut\\a.LUT\r\n[UV]\r\nrc_2=1\r\nname_2=uv\r\nfile_2=C:\\uv.bmp\r\n'
           '[Printer]\r\nflag=1\r\nymc_level=6\r\n')
put('profile', 'ansi', b'\x01' + PROFILE.encode('latin-1'))
put('profile', 'utf16', b'\x00' + b'\xff\xfe' + PROFILE.replace('a.LUT', 'Jürgen.LUT').encode('utf-16-le'))
put('profile', 'bad-copies', b'\x00' + PROFILE.replace('copies=12', 'copies=1000').encode('latin-1'))

# ---- binary look-up tables: size, head, the cube's first bytes ------------------------------------
put('lutbinary', 'identity-start', bytes([0]) + bytes(10) + bytes(v for k in range(256) for v in (0, 0, k)))
put('lutbinary', 'long', bytes([1]) + bytes(10) + bytes(range(256)) * 3)
put('lutbinary', 'own-head', bytes([4]) + b'LUT24\x00abcd' + bytes(30))
put('lutbinary', 'short', bytes([2]) + bytes(10) + bytes(12))

# ---- the status pages' downloads: kind, fault, copies, file --------------------------------------
put('statusfiles', 'firmware', bytes([0, 0, 2]) + bytes(range(256)) * 40)
put('statusfiles', 'firmware-busy', bytes([0, 5, 0]) + b'QVFW' + bytes(100))
put('statusfiles', 'preshared-key', bytes([1, 0, 0]) + b'secret')
put('statusfiles', 'preshared-key-long', bytes([1, 0, 0]) + b'k' * 8193)

# ---- from the built targets ---------------------------------------------------------------------
from_target('devmode', 'default')
from_target('usbreply', 'emulated-printer')
with open(os.path.join(HERE, 'corpus', 'usbreply', 'emulated-printer'), 'rb') as answers_file:
    answers = answers_file.read()[1:]
put('usbreply', 'wrapper-faults', bytes([4, 1, 2, 3, 4]) + answers)
put('usbreply', 'busy-check-sense', bytes([3, 6, 7, 5]) + answers)

# ---- inputs that once broke a target --------------------------------------------------------------
# DEVMODEs shorter than their own header (72 bytes), and an older, smaller one.
with open(os.path.join(HERE, 'corpus', 'devmode', 'default'), 'rb') as default_file:
    default = default_file.read()
for dm_size in (0, 42, 71):
    put('devmode', 'dmsize-%d' % dm_size, default[:68] + struct.pack('<H', dm_size) + default[70:])
put('devmode', 'older-dmsize-156', default[:68] + struct.pack('<HH', 156, 64) + default[72:156 + 64])
# A list item that fills the buffer to its last character, and lines the code page cannot decode.
put('ini', 'list-fills-buffer', '[s]\r\nabcdef=1\r\nx=2\r\n')
put('ini', 'latin1-line', '[General]\r\nName=Caf\xe9\r\n[Other]\r\nkey=v\r\n')
put('ini', 'lone-ff', '\xff\r\n[General]\r\nKey=1\r\n')
# Line breaks of both kinds in one file, and a last line without one.
put('ini', 'mixed-breaks', '[A]\nk=1\r\n; note\r\n[B]\nj=2\r\nl=3')
# Keys nested 20,000 deep.
put('registry', 'deep-20000', store([(1, 'MACHINE', [])] + [(d, 'k', []) for d in range(2, 20001)], 0))
# Compressed bitmaps, and top-down ones.
put('overlay', 'rle8', bmp(4, 2, 8, palette=[0xFFFFFF, 0], compression=1, data=bytes([4, 1, 0, 0, 4, 1, 0, 1])))
put('overlay', 'rle4', bmp(4, 2, 4, palette=[0xFFFFFF, 0], compression=2, data=bytes([4, 0x11, 0, 0, 4, 0x11, 0, 1])))
put('overlay', 'jpeg', bmp(8, 8, 0, compression=4, data=bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes(60)))
put('overlay', 'png', bmp(8, 8, 0, compression=5, data=bytes([0x89]) + b'PNG\r\n\x1a\n' + bytes(60)))
put('overlay', 'top-down-rgb24', bmp(10, -10, 24, pixel=lambda x, y: 0x404040 if y < 5 else 0xFFFFFF))
put('overlay', 'top-down-palette8', bmp(8, -3, 8, palette=[0xFFFFFF, 0, 0x808080], pixel=lambda x, y: y))
# A stored configuration longer than its 648 bytes.
put('portproperty', 'long', b'\x00' + property_bytes(3) + bytes(52))
# Bidi documents: a printer's schema and a configuration-change notification.
BIDI_NS = ' xmlns:bidi="urn:qv-test:bidi"'
put('bidixml', 'schema',
    ('<?xml version="1.0"?><bidi:Schema' + BIDI_NS + '><Property name="Printer"><Property name="Configuration">'
     '<Property name="Paper"><Value name="Tray1" type="BIDI_INT" drvPrinterEvent="true" refreshInterval="5"/>'
     '<Value name="Tray2" type="BIDI_INT" oid="1.3.6.1">0</Value></Property>'
     '<IndexedProperty name="Bin"><Const name="Count" type="BIDI_STRING" value="two"/></IndexedProperty>'
     '<Installed name="Duplex" deviceIndex="true"><Lookup>A</Lookup><Lookup value="B"/></Installed>'
     '</Property></Property></bidi:Schema>').encode('utf-8'))
put('bidixml', 'notification',
    ('<?xml version="1.0"?><bidi:Notification' + BIDI_NS + '>'
     '<Schema name="\\Printer.Configuration.Paper:Tray2"><BIDI_INT>0</BIDI_INT></Schema>'
     '<Schema name="\\Printer.Status:Online"><BIDI_BOOL>true</BIDI_BOOL></Schema>'
     '<Schema name="\\Printer.Name"><BIDI_STRING>カード</BIDI_STRING></Schema>'
     '</bidi:Notification>').encode('utf-8'))

SETUP = ('[Information]\r\nVersion=1.30\r\nProducts=QV-4100\r\n[OS]\r\nEntry=2\r\nOS1=XP,2003\r\nOS2=Win1064\r\n'
         'W2K=2000,Win10\r\n[ShareOS]\r\nVER3=W2K\r\n[DiskInfo]\r\nEntry=2\r\n1=Disk 1,Disk1\r\n2=Disk 2,\\Drivers\r\n'
         '[WDM]\r\nEntry=1\r\nName1=QV LAN driver,Lan\r\n[PortMonitor]\r\nEntry=2\r\nFlag=1\r\n'
         'Name1=QV-4100U Port,UsbMon,1\r\nName2=QV-4100N Port,NetMon\r\n[PrinterDriver]\r\nEntry=1\r\nLimitText=40\r\n'
         'Name1=QV-4100,Model,2,1,9\r\n[Model]\r\nOS2=Model64,1:Driver\r\nW2K=yes\r\n[Model64]\r\nInfFile=QV4100.inf\r\n'
         'DriverFile=ZNT25GD.dll\r\nDataType="RAW"\r\nDriverVer=06/21/2006,2.0.1\r\nDependFiles=Depends,2:\r\n'
         'PrinterOptionUI=Option\r\nDeviceMetadata=Meta\r\n[Depends]\r\nA.dll=\r\nB.dll=\r\n[Option]\r\nServiceName=QVOption\r\n'
         'OptionUIFile=QVOPT.exe\r\n[Meta]\r\nDeviceMetadataPath=1:\\Meta\r\nLocaleCode=ja-JP\r\n[UsbMon]\r\nOS2=Usb64,1:Mon\r\n'
         '[Usb64]\r\nPortMonFile=ZNT25PM.dll\r\nPortMonDependFilesSys32=Depends,1:\r\n[NetMon]\r\nOS2=Net64,1:Mon\r\n'
         '[Net64]\r\nPortMonFile=ZNT26PM.dll\r\n[Lan]\r\nOS2=Lan64,1:Lan\r\n[Lan64]\r\nWDMInf=QVLAN.inf\r\nWDMIDs=VID_0000&PID_0001\r\n')
put('setupinfo', 'sample', SETUP)
put('setupinfo', 'bad-disk-references', SETUP.replace('1:Driver', '99:Driver').replace('2:', ':').replace('06/21/2006,2.0.1', '//,...'))
put('setupinfo', 'long-fields', SETUP.replace('QV4100.inf', 'x' * 600).replace('Disk1', 'd' * 300))


# ---- version blocks in module files ------------------------------------------------------------
def version_node(key, value=b'', text=False, children=b''):
    def pad(data):
        return data + bytes(-len(data) % 4)
    head = pad(struct.pack('<HHH', 0, len(value) // 2 if text else len(value), 1 if text else 0) +
               key.encode('utf-16-le') + b'\0\0')
    body = pad(head + value) + children if children else head + value
    return struct.pack('<H', len(body)) + body[2:]


def version_block():
    fixed = struct.pack('<13I', 0xFEEF04BD, 0x10000, 0x9000A, 0, 0x9000A, 0, 0x3F, 0, 0x40004, 2, 0, 0, 0)

    def text(key, value):
        data = version_node(key, (value + '\0').encode('utf-16-le'), text=True)
        return data + bytes(-len(data) % 4)
    strings = version_node('040904B0', children=text('FileVersion', '9.10.0.0') + text('ProductName', 'QV-4100'))
    strings = version_node('StringFileInfo', text=True, children=strings + bytes(-len(strings) % 4))
    var = version_node('VarFileInfo', text=True, children=version_node('Translation', struct.pack('<HH', 0x409, 1200)))
    return version_node('VS_VERSION_INFO', fixed, children=strings + bytes(-len(strings) % 4) + var)


def elf_with(section, data):
    names = b'\0' + section + b'\0.shstrtab\0'
    names_at = 64 + len(data)
    shoff = (names_at + len(names) + 7) & ~7
    header = (b'\x7fELF\x02\x01\x01' + bytes(9) +
              struct.pack('<HHIQQQIHHHHHH', 3, 62, 1, 0, 0, shoff, 0, 64, 0, 0, 64, 3, 2))
    null = bytes(64)
    own = struct.pack('<IIQQQQIIQQ', 1, 1, 0, 0, 64, len(data), 0, 0, 4, 0)
    table = struct.pack('<IIQQQQIIQQ', len(section) + 2, 3, 0, 0, names_at, len(names), 0, 0, 1, 0)
    body = header + data + names
    return body + bytes(shoff - len(body)) + null + own + table


put('version', 'module', elf_with(b'.qvversion', version_block()))
put('version', 'no-version', elf_with(b'.data', version_block()))


# ---- module files as the loader checks them ---------------------------------------------------
def elf_library(needed):
    """A library of this machine: one loaded segment and a dynamic section that needs `needed`
    beside it ($ORIGIN)."""
    strings = b'\0$ORIGIN\0' + needed + b'\0'
    dynamic_at = 64 + 2 * 56
    entries = [(1, 9), (29, 1), (5, dynamic_at + 80), (10, len(strings)), (0, 0)]
    size = dynamic_at + 80 + len(strings)
    header = (b'\x7fELF\x02\x01\x01' + bytes(9) +
              struct.pack('<HHIQQQIHHHHHH', 3, 62, 1, 0, 64, 0, 0, 64, 56, 2, 64, 0, 0))
    load = struct.pack('<IIQQQQQQ', 1, 5, 0, 0, 0, size, size, 0x1000)
    dynamic = struct.pack('<IIQQQQQQ', 2, 6, dynamic_at, dynamic_at, dynamic_at, 80, 80, 8)
    return header + load + dynamic + b''.join(struct.pack('<qQ', tag, value) for tag, value in entries) + strings


put('modulecheck', 'library', elf_library(b'fuzzdep.so'))
put('modulecheck', 'cut', elf_library(b'fuzzdep.so')[:150])

# Command lines as programs are started with: quoted paths with blanks, doubled quotes,
# backslashes before quotes, a program's name that ends in a backslash and a line that begins
# with a blank.
put('commandline', 'quoted-path', '"C:\\Program Files\\QV-4100\\setup.exe" -install "C:\\My Disk\\"')
put('commandline', 'doubled-quotes', 'argecho "a""b" c "" """"')
put('commandline', 'backslashes', 'argecho a\\\\"b c" d\\"e f\\\\\\"g\\ h\\\\')
put('commandline', 'glued-name', '"argecho"x y\t"z')
put('commandline', 'leading-blank', ' a b')
put('commandline', 'name-backslash', '"C:\\dir\\" a b')

# qvprint's picture reader: PNGs (plain, interlaced with Adam7, palette, grey with alpha, 16 bits)
# and BMPs (24-bit, 32-bit with a version 5 header's masks).
def png(width, height, colour, depth, rows, interlace=0, palette=None):
    import zlib

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    head = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, interlace)
    raw = b''.join(b'\x00' + row for row in rows)
    body = chunk(b'IHDR', head)
    if palette:
        body += chunk(b'PLTE', palette)
    return b'\x89PNG\r\n\x1a\n' + body + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


def adam7_rows(width, height, pixel):
    # Each pass's rows, in order, of a picture whose every pixel is `pixel` bytes.
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    rows = []
    for x0, y0, dx, dy in passes:
        columns = len(range(x0, width, dx))
        if columns == 0:
            continue
        for y in range(y0, height, dy):
            rows.append(bytes((x * 37 + y * 11 + i) & 0xFF for x in range(columns) for i in range(pixel)))
    return rows


put('picture', 'rgb', png(4, 3, 2, 8, [bytes(range(r * 12, r * 12 + 12)) for r in range(3)]))
put('picture', 'interlaced', png(9, 9, 2, 8, adam7_rows(9, 9, 3), interlace=1))
put('picture', 'palette', png(3, 2, 3, 8, [b'\x00\x01\x02', b'\x02\x01\x00'], palette=b'\xff\x00\x00\x00\xff\x00\x00\x00\xff'))
put('picture', 'grey-alpha-16', png(2, 2, 4, 16, [b'\x10\x00\x80\x00\xff\xff\x00\x00', b'\x00\x00\x00\x00\xff\xff\xff\xff']))


def bmp(width, height, bits, pixels, header=40, masks=b''):
    stride = (width * bits // 8 + 3) & ~3
    rows = b''.join(pixels[r * width * bits // 8:(r + 1) * width * bits // 8].ljust(stride, b'\x00') for r in range(height))
    info = struct.pack('<IiiHHIIiiII', header, width, height, 1, bits, 3 if masks else 0, len(rows), 2835, 2835, 0, 0)
    info = (info + masks).ljust(header, b'\x00')
    offset = 14 + len(info)
    return b'BM' + struct.pack('<IHHI', offset + len(rows), 0, 0, offset) + info + rows


put('picture', 'bmp24', bmp(3, 2, 24, bytes(range(18))))
put('picture', 'bmp32-v5-alpha', bmp(2, 2, 32, bytes(range(16)), header=124,
                                     masks=struct.pack('<IIII', 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)))
