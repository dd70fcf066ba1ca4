// A link against a test peer on loopback, with a recording owner, a log
// folder of its own, and a teardown that ends and joins the receive thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "common/LastLogin.h"
#include "common/RunFlag.h"
#include "link/ORVInterface.h"
#include "platform/MessageBox.h"
#include "tests/link/RecordingOwner.h"
#include "tests/support/LogDir.h"
#include "tests/support/TestPeer.h"

namespace tessor {

class CLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    LastLogin().ResetForTest();
    g_bRun = true;
    ASSERT_TRUE(m_peer.Listen());
    m_link = CORVInterface::Create();
    m_link->SetOwner(&m_owner);
  }
  void TearDown() override {
    g_bRun = false;
    if (m_link) {
      m_link->BeginTearDown();
      m_link->m_socket.Close();
      m_link->DetachOwner();
      m_link->WaitForExit(5000);
    }
    m_link.reset();
    // Ended threads are joined at module end, which this binary lacks.
    EXPECT_EQ(JoinAllLinkThreads(5000), 0);
    platform::SetMessageBoxPresenter({});
  }
  bool ConnectAndStart() {
    if (!m_link->m_socket.Connect("127.0.0.1", m_peer.Port())) return false;
    return m_peer.WaitAccepted(1, 5000) && m_link->Start();
  }
  CLogDir m_log;
  CTestPeer m_peer;
  CRecordingOwner m_owner;
  std::shared_ptr<CORVInterface> m_link;
};

}  // namespace tessor
