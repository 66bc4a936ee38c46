// The USB stack's side of a selected configuration: the interfaces and endpoints copied out of
// the configuration descriptor, and the handles given out for the configuration, its interfaces
// and its open pipes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/usb/Urb.h"

namespace kv::usb {

struct EndpointLayout {
    UCHAR address = 0;
    UCHAR attributes = 0;
    USHORT maxPacketSize = 0;  // wMaxPacketSize as declared
    UCHAR interval = 0;
};

struct SettingLayout {
    UCHAR interfaceNumber = 0;
    UCHAR alternateSetting = 0;
    UCHAR interfaceClass = 0;
    UCHAR interfaceSubClass = 0;
    UCHAR interfaceProtocol = 0;
    std::vector<EndpointLayout> endpoints;
};

class ConfigurationLayout {
  public:
    // Copies the layout out of a configuration descriptor of wTotalLength bytes after checking it
    // (USBD_ValidateConfigurationDescriptor, level 3). USBD_STATUS_SUCCESS or the check's error.
    static USBD_STATUS Parse(USB_CONFIGURATION_DESCRIPTOR* descriptor, ConfigurationLayout* layout);

    UCHAR ConfigurationValue() const { return m_configurationValue; }
    UCHAR InterfaceCount() const { return m_interfaceCount; }
    const SettingLayout* Find(UCHAR interfaceNumber, UCHAR alternateSetting) const;

  private:
    UCHAR m_configurationValue = 0;
    UCHAR m_interfaceCount = 0;
    std::vector<SettingLayout> m_settings;
};

class PipeTable {
  public:
    // Makes `layout` the selected configuration; every earlier handle becomes invalid.
    USBD_CONFIGURATION_HANDLE Activate(ConfigurationLayout layout);
    void Deactivate();
    // The selected configuration's layout when `handle` names it, else null.
    const ConfigurationLayout* Layout(USBD_CONFIGURATION_HANDLE handle) const;
    // Opens the pipes of `setting`, closing the ones its interface had, and describes interface
    // and pipes in `information` (which has room for them).
    void OpenInterface(const SettingLayout& setting, USBD_INTERFACE_INFORMATION* information);
    std::optional<EndpointLayout> FindPipe(USBD_PIPE_HANDLE handle) const;
    // The open pipes of one interface, or of every interface.
    std::vector<USBD_PIPE_HANDLE> InterfacePipes(UCHAR interfaceNumber) const;
    std::vector<USBD_PIPE_HANDLE> AllPipes() const;

  private:
    PVOID NewHandle();

    std::optional<ConfigurationLayout> m_layout;
    USBD_CONFIGURATION_HANDLE m_configurationHandle = nullptr;
    std::map<UCHAR, std::vector<USBD_PIPE_HANDLE>> m_interfacePipes;
    std::map<USBD_PIPE_HANDLE, EndpointLayout> m_pipes;
    std::uintptr_t m_lastHandle = 0x10000;
};

}  // namespace kv::usb
