// The host's queue of client buffers against a small capture pin: the leading edge and clones,
// completion order, what completed headers carry, the stop flush, close and the header checks.
#include "stream_test_pin.h"

using namespace kv::streamtest;

// Four one-buffer requests, ids 0 to 3, are each cloned. A request's completion waits for all
// earlier clones, whatever order clones are deleted in.
TEST_F(PinStreaming, BuffersCompleteInCloneCreationOrderWhateverOrderClonesAreDeleted) {
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    for (int id = 0; id < 4; ++id) {
        ASSERT_EQ(client.Submit(pin, client.Make(128, 1), id), STATUS_PENDING);
    }
    WaitForClones(4);

    // Clone 0 is the oldest, so deleting it alone releases request 0 at once.
    CompleteClone(pin, 0);
    client.WaitFor(1);
    // Later buffers let go first still wait for the one before them.
    CompleteClone(pin, 3);
    CompleteClone(pin, 2);
    CompleteClone(pin, 1);
    client.WaitFor(4);
    // Clones 3 and 2 were deleted first, but completions still arrive as 0, 1, 2, 3.
    EXPECT_EQ(client.Order(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(driver.reentered);
    EXPECT_FALSE(driver.notAtDispatch);
}

TEST_F(PinStreaming, CompletedHeadersCarryWhatTheMinidriverWrote) {
    // A 144-byte header stride leaves room past KSSTREAM_HEADER for the KS_VBI_FRAME_INFO
    // extension written below.
    driver.streamHeaderSize = 144;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    // Two headers of 144 bytes, each describing a data buffer of 100 bytes. That is the Count each
    // clone's Offset must show.
    Client::Request& request = client.Make(144, 2, 100);
    ASSERT_EQ(client.Submit(pin, request, 0), STATUS_PENDING);
    WaitForClones(2);
    {
        KIRQL old;
        // The driver's spin lock is held across the walk and the writes, so the clone list does
        // not change underneath them.
        KeAcquireSpinLock(&driver.lock, &old);
        ULONG n = 0;
        for (KSSTREAM_POINTER* clone = KsPinGetFirstCloneStreamPointer(pin); clone != nullptr;
             clone = KsStreamPointerGetNextClone(clone), ++n) {
            // Each clone's Offset points at its own OffsetOut, the output side used by a capture
            // pin.
            EXPECT_EQ(clone->Offset, &clone->OffsetOut);
            EXPECT_EQ(clone->Offset->Data, request.buffers[n].data());
            EXPECT_EQ(clone->Offset->Count, 100u);
            EXPECT_EQ(clone->StreamHeader->DataUsed, 0u);
            // Each buffer gets its own marker byte, DataUsed, flags and picture number. The client
            // side can then tell which buffer each value reached.
            clone->Offset->Data[0] = static_cast<UCHAR>(0xA0 + n);
            clone->StreamHeader->DataUsed = 50 + n;
            clone->StreamHeader->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
            auto* info = KsStreamHeaderExtension<KS_VBI_FRAME_INFO>(clone->StreamHeader);
            ASSERT_NE(info, nullptr);
            info->PictureNumber = 7 + n;
        }
        KeReleaseSpinLock(&driver.lock, old);
    }
    // Completing with 60 overwrites the 50 + n DataUsed written above. Flags, extension and data
    // bytes keep what the loop wrote.
    CompleteClones(pin, 60);
    client.WaitFor(1);
    EXPECT_EQ(client.Statuses(), std::vector<NTSTATUS>{STATUS_SUCCESS});
    // The reported byte count is the header array, 2 headers of 144 bytes, or 288. It is not the
    // data used.
    EXPECT_EQ(client.Bytes(), std::vector<ULONG>{2 * 144});
    for (ULONG n = 0; n < 2; ++n) {
        KSSTREAM_HEADER* header = request.Header(n);
        EXPECT_EQ(header->DataUsed, 60u);
        EXPECT_EQ(header->OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
        EXPECT_EQ(KsStreamHeaderExtension<KS_VBI_FRAME_INFO>(header)->PictureNumber, 7 + n);
        // The marker byte shows the clone wrote straight into the client's own buffer.
        EXPECT_EQ(request.buffers[n][0], 0xA0 + n);
    }
}

TEST_F(PinStreaming, LeadingEdgeWalksTheQueueAndClonesHoldTheirBuffers) {
    driver.mode = StreamDriver::Mode::Idle;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    // With nothing queued there is no leading edge to lock.
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    Client::Request& request = client.Make(128, 3);
    ASSERT_EQ(client.Submit(pin, request, 0), STATUS_PENDING);

    KSSTREAM_POINTER* edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->Pin, pin);
    EXPECT_EQ(edge->Context, nullptr);
    EXPECT_EQ(edge->StreamHeader->Data, request.buffers[0].data());
    KSSTREAM_POINTER* clone = nullptr;
    // A 40-byte context is allocated with the clone. It is 16-byte aligned and zeroed up to its
    // last byte, index 39.
    ASSERT_EQ(KsStreamPointerClone(edge, nullptr, 40, &clone), STATUS_SUCCESS);
    ASSERT_NE(clone->Context, nullptr);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(clone->Context) % 16, 0u);
    EXPECT_EQ(static_cast<UCHAR*>(clone->Context)[39], 0);
    KSSTREAM_POINTER* second = nullptr;
    // A clone of a clone shares its header. Clones are listed in creation order, from first to
    // second.
    ASSERT_EQ(KsStreamPointerClone(clone, nullptr, 0, &second), STATUS_SUCCESS);
    EXPECT_EQ(second->StreamHeader, clone->StreamHeader);
    EXPECT_EQ(KsPinGetFirstCloneStreamPointer(pin), clone);
    EXPECT_EQ(KsStreamPointerGetNextClone(clone), second);
    EXPECT_EQ(KsStreamPointerGetNextClone(second), nullptr);

    // Advancing moves the edge from buffer 0 to buffer 1 of the same request.
    EXPECT_EQ(KsStreamPointerAdvance(edge), STATUS_SUCCESS);
    EXPECT_EQ(edge->StreamHeader->Data, request.buffers[1].data());
    // Ejecting passes buffer 1 untouched; the edge now stands unlocked on buffer 2.
    KsStreamPointerUnlock(edge, TRUE);
    edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->StreamHeader->Data, request.buffers[2].data());
    // Advancing past the last queued buffer fails. Afterwards the edge can neither be fetched
    // locked nor locked again.
    EXPECT_EQ(KsStreamPointerAdvance(edge), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    EXPECT_EQ(KsStreamPointerLock(edge), STATUS_DEVICE_NOT_READY);

    // A buffer queued later becomes the leading edge.
    Client::Request& later = client.Make(128, 1);
    ASSERT_EQ(client.Submit(pin, later, 1), STATUS_PENDING);
    edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->StreamHeader->Data, later.buffers[0].data());

    // Request 0 completes only once both clones of its first buffer are gone.
    KsStreamPointerDelete(clone);
    KsStreamPointerDelete(edge);  // not a clone: ignored
    EXPECT_EQ(KsPinGetFirstCloneStreamPointer(pin), second);
    // Deleting the last clone of buffer 0 completes request 0. Buffers 1 and 2 were already passed
    // by the edge.
    KsStreamPointerDelete(second);
    client.WaitFor(1);
    EXPECT_EQ(client.Order(), std::vector<int>{0});
    // STOP completes the later request as well. It was never filled, so its DataUsed is 0.
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    client.WaitFor(2);
    EXPECT_EQ(later.Header(0)->DataUsed, 0u);
}

TEST_F(PinStreaming, StopCompletesQueuedBuffersEmptyAndHeldOnesWhenLetGo) {
    // The driver clones only two of the four buffers, which leaves two queued and never handed
    // out.
    driver.cloneLimit = 2;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    Client::Request& request = client.Make(128, 4);
    ASSERT_EQ(client.Submit(pin, request, 0), STATUS_PENDING);
    WaitForClones(2);

    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    // After the walk to STOP, new reads are refused at once.
    EXPECT_EQ(client.Submit(pin, client.Make(128, 1), 1), STATUS_INVALID_DEVICE_STATE);
    // The two held buffers are still the minidriver's: it fills them after the stop.
    CompleteClones(pin, 30);
    // The request completes only after its held buffers are let go. Buffers 0 and 1 carry 30 and
    // the unclaimed buffers 2 and 3 carry 0.
    client.WaitFor(1);
    EXPECT_EQ(client.Statuses(), std::vector<NTSTATUS>{STATUS_SUCCESS});
    const ULONG expected[4] = {30, 30, 0, 0};
    for (ULONG n = 0; n < 4; ++n) {
        EXPECT_EQ(request.Header(n)->DataUsed, expected[n]) << n;
    }
}

TEST_F(PinStreaming, CloseStopsThePinAndCancelsWhatTheMinidriverNeverTook) {
    driver.cloneLimit = 1;
    // The cancel handler records itself, marks the buffer with 5 bytes used and deletes the clone.
    // That deletion is what lets the request complete.
    driver.cancel = [](KSSTREAM_POINTER* clone) {
        g_driver->Note("cancel");
        clone->StreamHeader->DataUsed = 5;
        KsStreamPointerDelete(clone);
    };
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    Client::Request& request = client.Make(128, 2);
    ASSERT_EQ(client.Submit(pin, request, 0), STATUS_PENDING);
    WaitForClones(1);
    // Closing a running pin walks it down to STOP and then calls the driver's cancel for the clone
    // it still holds.
    ASSERT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
    // Every completion has been delivered by the time the close returns.
    EXPECT_EQ(client.Statuses(), std::vector<NTSTATUS>{STATUS_CANCELLED});
    // Header 0 shows the cancel handler's 5. Header 1 was never cloned, so it stays at 0.
    EXPECT_EQ(request.Header(0)->DataUsed, 5u);
    EXPECT_EQ(request.Header(1)->DataUsed, 0u);
    // Three steps up at start, three down at close, then the cancel, and the driver's close comes
    // last.
    EXPECT_EQ(driver.events,
              (std::vector<std::string>{"state ACQUIRE", "state PAUSE", "state RUN", "state PAUSE",
                                        "state ACQUIRE", "state STOP", "cancel", "close"}));
}

TEST_F(PinStreaming, ReadRequestsAreCheckedAgainstThePinsHeaderSize) {
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    struct Case {
        const char* name;
        ULONG headerSize;
        void (*edit)(KSSTREAM_HEADER&);
        NTSTATUS expected;
    };
    // The pin's header size is 128 here, as the exact case shows. A shorter stride is refused as a
    // size error, and a wrong field in a header is refused as a parameter error.
    const Case cases[] = {
        {"shorter than the pin asks", 120, nullptr, STATUS_INVALID_BUFFER_SIZE},
        {"shorter than a header", 48, nullptr, STATUS_INVALID_BUFFER_SIZE},
        {"not a multiple of 8", 132, nullptr, STATUS_INVALID_BUFFER_SIZE},
        {"Size differs from the stride", 128, [](KSSTREAM_HEADER& h) { h.Size = 56; },
         STATUS_INVALID_PARAMETER},
        {"no buffer behind an extent", 128, [](KSSTREAM_HEADER& h) { h.Data = nullptr; },
         STATUS_INVALID_PARAMETER},
        {"exact", 128, nullptr, STATUS_PENDING},
        {"longer", 136, nullptr, STATUS_PENDING},
    };
    for (const Case& c : cases) {
        // Each header slot is the stride rounded up to 8 and at least 56 bytes, so edits to
        // Header(1) stay in bounds. For example, 132 gives 136 and 48 gives 56.
        Client::Request& request = client.Make(std::max<ULONG>(56, (c.headerSize + 7) / 8 * 8), 2);
        request.headerSize = c.headerSize;
        if (c.edit != nullptr) {
            // The edit hits the second header. This shows every header in the array is checked,
            // not only the first.
            c.edit(*request.Header(1));
        }
        EXPECT_EQ(client.Submit(pin, request, 0), c.expected) << c.name;
    }
    // A null header array, a zero header count and a null pin are each refused.
    EXPECT_EQ(kv::ks::SubmitReadStream(pin, nullptr, 128, 1, nullptr), STATUS_INVALID_PARAMETER);
    KSSTREAM_HEADER header{};
    EXPECT_EQ(kv::ks::SubmitReadStream(pin, &header, 128, 0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kv::ks::SubmitReadStream(nullptr, &header, 128, 1, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(PinStreaming, ACompletionMayCloseItsOwnPin) {
    driver.mode = StreamDriver::Mode::Idle;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    Client::Request& first = client.Make(128, 1);
    std::mutex mutex;
    std::condition_variable closed;
    NTSTATUS closeStatus = STATUS_PENDING;
    // The completion closes its own pin and only then records the status. The test thread waits on
    // that record.
    ASSERT_EQ(kv::ks::SubmitReadStream(pin, first.Header(0), 128, 1,
                                       [&](NTSTATUS, ULONG) {
                                           const NTSTATUS status = kv::ks::ClosePin(pin);
                                           std::lock_guard hold(mutex);
                                           closeStatus = status;
                                           closed.notify_all();
                                       }),
              STATUS_PENDING);
    // A second request is queued behind the first, so the stop still has work to complete after
    // the callback closes the pin.
    ASSERT_EQ(client.Submit(pin, client.Make(128, 1), 1), STATUS_PENDING);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    std::unique_lock hold(mutex);
    // closeStatus starts as STATUS_PENDING, so the wait ends only once the callback has stored
    // ClosePin's result.
    closed.wait(hold, [&] { return closeStatus != STATUS_PENDING; });
    EXPECT_EQ(closeStatus, STATUS_SUCCESS);
    client.WaitFor(1);
    // The driver's close is the last event, after everything the stop and the close walked
    // through.
    EXPECT_EQ(driver.events.back(), "close");
}
