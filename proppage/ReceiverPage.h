// The receiver page (dialog 19006): created with the container, never shown (its tab stays
// disabled), its timers reading the signal settings for the settings file. It also carries the
// customized timing table, the EDID writer and reader rows and the timecode reader.
#pragma once

#include <string>

#include "proppage/EdidTool.h"
#include "proppage/PageBase.h"

namespace kv::proppage {

class ReceiverPage : public PageBase {
  public:
    explicit ReceiverPage(PageShared& shared);
    // Reads the page's items into its controls and starts its three timers.
    void Open();

    void OnCommand(int id) override;
    void OnScroll(int id, int code, int position) override;
    void OnTimer(int id) override;
    void ApplyLanguage() override;

    // What the "<" of a write or read row does, for a path chosen without the row's dialog
    // (a tool's command line): the path becomes the row's file first.
    EdidResult WriteEdid(EdidConnector connector, const std::string& path);
    EdidResult ReadEdid(EdidConnector connector, const std::string& path);

    static constexpr int kDialogId = 19006;
    enum Timer : int { kPoll = 0, kFirstTick = 1, kRecord = 2 };
    static constexpr int kAutoPhase = 34003, kPhaseBar = 34004, kPhaseNumber = 34005;
    static constexpr int kMedical = 33023, kHtotalBar = 34008, kHtotalNumber = 34009;
    static constexpr int kTableHdmi = 19198, kTableVga = 19199, kTableNum = 19196, kTableUpdate = 19184;
    static constexpr int kTableRefresh = 19197, kPolarityH = 19191, kPolarityV = 19194;
    static constexpr int kOffsetText = 1121;
    static constexpr int kTimecodeLine = 19239, kTimecodeLineApply = 19240;
    static constexpr int kTimecodeGet = 19242, kTimecodeText = 19243;

  private:
    struct EdidRow {
        EdidConnector connector;
        bool write;
        int edit, browse, apply;
        std::string path;
        std::string folder;
    };

    void LoadTimingEntry();
    void UpdateTimingEntry();
    void OnColorRange(size_t option);
    void TickColorRange(ULONG input, ULONG value);
    void OnOffset(int id);
    void Poll();
    void RecordForIni();
    void BrowseRow(EdidRow& row);
    EdidResult RunRow(EdidRow& row);
    EdidRow* RowOf(EdidConnector connector, bool write);

    ULONG m_deviceKey = 0;
    EdidRow m_rows[6];
};

}  // namespace kv::proppage
