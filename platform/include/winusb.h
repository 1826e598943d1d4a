// WinUSB and the USB descriptor layouts the system uses, written for this project.
//
// Devices come from the simulated bus (qvusbbus.h): CreateFileW on a device-interface path
// that the configuration manager listed (cfgmgr32.h) opens the device exclusively, and
// WinUsb_Initialize on that file handle gives the interface handle for the calls below.
// Transfers are synchronous; an OVERLAPPED argument must be NULL (ERROR_NOT_SUPPORTED).
//
// Behaviour the callers rely on:
// - A read returns at most one device transfer; when the buffer is shorter than the transfer
//   the rest is returned by the next read (WinUsb_FlushPipe drops it).
// - PIPE_TRANSFER_TIMEOUT (ms, 0 = none, the default) bounds each transfer in system time;
//   an expired transfer is cancelled and fails with ERROR_SEM_TIMEOUT.
// - A stalled pipe fails the transfer with ERROR_GEN_FAILURE and keeps failing until
//   WinUsb_ResetPipe (or, with AUTO_CLEAR_STALL on, the stall is cleared after that failure).
// - WinUsb_AbortPipe cancels a transfer under way on the pipe in another thread
//   (ERROR_OPERATION_ABORTED); a detached device fails every call with ERROR_DEVICE_NOT_CONNECTED.
// - MAXIMUM_TRANSFER_SIZE is read-only; ALLOW_PARTIAL_READS, AUTO_FLUSH, IGNORE_SHORT_PACKETS
//   and SHORT_PACKET_TERMINATE are kept and reported but reads behave as with their defaults;
//   with RAW_IO on, a read length must be a multiple of the pipe's maximum packet size.
#pragma once

#include "windows.h"

// Descriptor types and the standard layouts (packed, as the bus sends them).
#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05

#define USB_ENDPOINT_DIRECTION_MASK 0x80
#define USB_ENDPOINT_DIRECTION_OUT(addr) (!((addr) & USB_ENDPOINT_DIRECTION_MASK))
#define USB_ENDPOINT_DIRECTION_IN(addr) ((addr) & USB_ENDPOINT_DIRECTION_MASK)
#define USB_ENDPOINT_TYPE_BULK 0x02

#pragma pack(push, 1)
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;

typedef struct _USB_STRING_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    WCHAR bString[1];
} USB_STRING_DESCRIPTOR, *PUSB_STRING_DESCRIPTOR;

typedef struct _WINUSB_SETUP_PACKET {
    UCHAR RequestType;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Length;
} WINUSB_SETUP_PACKET, *PWINUSB_SETUP_PACKET;
#pragma pack(pop)

static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18, "USB device descriptor is 18 bytes");
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, idVendor) == 8 && offsetof(USB_DEVICE_DESCRIPTOR, iSerialNumber) == 16,
              "USB device descriptor layout");
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9, "USB configuration descriptor is 9 bytes");
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9, "USB interface descriptor is 9 bytes");
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7 && offsetof(USB_ENDPOINT_DESCRIPTOR, wMaxPacketSize) == 4,
              "USB endpoint descriptor layout");
static_assert(sizeof(USB_STRING_DESCRIPTOR) == 4, "USB string descriptor header");
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8, "WinUSB setup packet is 8 bytes");

typedef PVOID WINUSB_INTERFACE_HANDLE, *PWINUSB_INTERFACE_HANDLE;

typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

typedef struct _WINUSB_PIPE_INFORMATION {
    USBD_PIPE_TYPE PipeType;
    UCHAR PipeId;
    USHORT MaximumPacketSize;
    UCHAR Interval;
} WINUSB_PIPE_INFORMATION, *PWINUSB_PIPE_INFORMATION;
static_assert(sizeof(WINUSB_PIPE_INFORMATION) == 12 && offsetof(WINUSB_PIPE_INFORMATION, MaximumPacketSize) == 6,
              "WINUSB_PIPE_INFORMATION layout");

// Pipe policies. UCHAR-valued (ValueLength 1) except PIPE_TRANSFER_TIMEOUT and
// MAXIMUM_TRANSFER_SIZE (ULONG, ValueLength 4).
#define SHORT_PACKET_TERMINATE 0x01
#define AUTO_CLEAR_STALL 0x02
#define PIPE_TRANSFER_TIMEOUT 0x03
#define IGNORE_SHORT_PACKETS 0x04
#define ALLOW_PARTIAL_READS 0x05
#define AUTO_FLUSH 0x06
#define RAW_IO 0x07
#define MAXIMUM_TRANSFER_SIZE 0x08
#define RESET_PIPE_ON_RESUME 0x09

// WinUsb_QueryDeviceInformation
#define DEVICE_SPEED 0x01
#define LowSpeed 0x01
#define FullSpeed 0x02
#define HighSpeed 0x03

QVAPI BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle);
QVAPI BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle);
QVAPI BOOL WINAPI WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE InterfaceHandle, ULONG InformationType,
                                                PULONG BufferLength, PVOID Buffer);
// Device (18 bytes), configuration (with its interface and endpoints) and string descriptors.
QVAPI BOOL WINAPI WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR DescriptorType, UCHAR Index,
                                       USHORT LanguageID, PUCHAR Buffer, ULONG BufferLength,
                                       PULONG LengthTransferred);
QVAPI BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                                UCHAR AlternateInterfaceNumber,
                                                PUSB_INTERFACE_DESCRIPTOR UsbAltInterfaceDescriptor);
QVAPI BOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR AlternateInterfaceNumber,
                                   UCHAR PipeIndex, PWINUSB_PIPE_INFORMATION PipeInformation);
QVAPI BOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, ULONG PolicyType,
                                       ULONG ValueLength, PVOID Value);
QVAPI BOOL WINAPI WinUsb_GetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, ULONG PolicyType,
                                       PULONG ValueLength, PVOID Value);
QVAPI BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                                  ULONG BufferLength, PULONG LengthTransferred, LPOVERLAPPED Overlapped);
QVAPI BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                                   ULONG BufferLength, PULONG LengthTransferred, LPOVERLAPPED Overlapped);
QVAPI BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID);
QVAPI BOOL WINAPI WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID);
QVAPI BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID);
