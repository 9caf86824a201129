// The stand-in's own contract, as the web application's tests rely on it.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/vision-standin/VisionStandin.h"

namespace {

using visionstandin::Reply;
using visionstandin::VisionStandin;

// What Send reads back: the status, the Content-Type and the whole body.
struct Answer {
  int status;
  std::string contentType;
  std::string body;
};

// Sends one request on a new connection with an exact Content-Length and reads the whole reply.
// Headers are added rather than set, so repeated names arrive as separate header lines.
Answer Send(const VisionStandin& standin, const std::string& method, const std::string& uri,
            const visionstandin::HeaderList& headers, const std::string& body) {
  Poco::Net::HTTPClientSession client("127.0.0.1", standin.port());
  Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& [name, value] : headers) request.add(name, value);
  request.setContentLength(static_cast<std::streamsize>(body.size()));
  client.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  Answer answer;
  Poco::StreamCopier::copyToString(client.receiveResponse(response), answer.body);
  answer.status = static_cast<int>(response.getStatus());
  answer.contentType = response.getContentType();
  return answer;
}

TEST(VisionStandin, RecordsRequestsWithEveryHeader) {
  VisionStandin standin;
  EXPECT_EQ(standin.origin(), "http://127.0.0.1:" + std::to_string(standin.port()));
  // Two headers whose names differ only in case.
  Send(standin, "POST", "/v1/chat/completions", {{"X-Twice", "1"}, {"x-twice", "2"}}, "body bytes");

  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].uri, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, "body bytes");
  // headerValues matches names without regard to case and keeps every value in the order sent.
  EXPECT_EQ(requests[0].headerValues("X-TWICE"), (std::vector<std::string>{"1", "2"}));
}

TEST(VisionStandin, KeepsNoRequestsWhenRecordingIsOff) {
  VisionStandin standin(0, visionstandin::Recording::Off);
  standin.setReply(visionstandin::ChatCompletion("still answered"));
  const Answer answer = Send(standin, "POST", "/v1/chat/completions", {}, "photo bytes");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("still answered"), std::string::npos);
  EXPECT_TRUE(standin.requests().empty());
}

TEST(VisionStandin, AnswersWithTheProgrammedReply) {
  VisionStandin standin;
  // The body holds a non-ASCII byte and a NUL, and the content type a non-UTF-8 charset, so the
  // checks show the reply is passed through byte for byte and unchanged.
  standin.setReply(
      Reply{418, {{"Content-Type", "text/plain; charset=ISO-8859-1"}}, std::string("\xE9\0x", 3), {}});
  const Answer answer = Send(standin, "POST", "/v1/chat/completions", {}, "{}");
  EXPECT_EQ(answer.status, 418);
  EXPECT_EQ(answer.contentType, "text/plain; charset=ISO-8859-1");
  EXPECT_EQ(answer.body, std::string("\xE9\0x", 3));

  // A reply function replaces the fixed reply and receives each recorded request.
  standin.setReplyFunction([](const visionstandin::RecordedRequest& request) {
    return visionstandin::ChatCompletion("echo " + request.body);
  });
  EXPECT_NE(Send(standin, "POST", "/v1/chat/completions", {}, "ping").body.find("\"echo ping\""),
            std::string::npos);

  // An exception thrown by the reply function becomes a 500 whose body contains the exception's
  // message.
  standin.setReplyFunction(
      [](const visionstandin::RecordedRequest&) -> Reply { throw std::runtime_error("boom"); });
  const Answer failed = Send(standin, "POST", "/v1/chat/completions", {}, "{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("boom"), std::string::npos);
}

TEST(VisionStandin, OtherPathsAreNotFound) {
  VisionStandin standin;
  // A wrong path and a wrong method both get 404, and both requests are still recorded.
  EXPECT_EQ(Send(standin, "POST", "/v1/completions", {}, "{}").status, 404);
  EXPECT_EQ(Send(standin, "GET", "/v1/chat/completions", {}, "").status, 404);
  EXPECT_EQ(standin.requests().size(), 2u);
}

TEST(VisionStandin, StoppingCutsADelayedReplyShort) {
  // The reply is delayed for far longer than any test runs; only the stand-in's stop can end the wait.
  std::future<void> call;
  {
    VisionStandin standin;
    Reply slow = visionstandin::ChatCompletion("late");
    slow.delay = std::chrono::hours(1);
    standin.setReply(slow);
    call = std::async(std::launch::async, [port = standin.port()] {
      Poco::Net::HTTPClientSession client("127.0.0.1", port);
      Poco::Net::HTTPRequest request("POST", "/v1/chat/completions", Poco::Net::HTTPMessage::HTTP_1_1);
      request.setContentLength(2);
      client.sendRequest(request) << "{}";
      Poco::Net::HTTPResponse response;
      std::string ignored;
      try {
        Poco::StreamCopier::copyToString(client.receiveResponse(response), ignored);
      } catch (const Poco::Exception&) {
        // a connection ended by the stop is as good as an answer here
      }
    });
    while (standin.requests().empty()) std::this_thread::yield();
  }  // the destructor must not wait out the hour
  // get() would wait out the hour if stopping left the connection open. It returns once the stop
  // ends the connection.
  call.get();
}

TEST(VisionStandin, APortAnotherListenerHoldsIsAnErrorNamingIt) {
  const VisionStandin first;
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  try {
    const VisionStandin second(first.port());
    ADD_FAILURE() << "a second stand-in listens on " << address;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(address), std::string::npos) << error.what();
  }
  // The failed second listener must leave the first one working.
  EXPECT_EQ(Send(first, "POST", "/v1/chat/completions", {}, "{}").status, 200)
      << "the first one still serves";
}

TEST(VisionStandinProgram, APortAnotherListenerHoldsEndsItWithAnErrorNamingThePort) {
  const VisionStandin holder;
  const std::string port = std::to_string(holder.port());
  Poco::Pipe out;
  Poco::Pipe err;
  Poco::ProcessHandle program =
      Poco::Process::launch(LABELKITE_VISION_STANDIN_PROGRAM, {port}, nullptr, &out, &err);
  Poco::PipeInputStream outStream(out);
  Poco::PipeInputStream errStream(err);

  // Ends when the program exits, or with the line it prints once it listens.
  std::string listening;
  // getline yields an empty line when the program exits without printing anything. A non-empty
  // line means it did start listening, so it is asked to stop so that wait() can return.
  std::getline(outStream, listening);
  if (!listening.empty()) Poco::Process::requestTermination(program.id());
  std::string errors;
  // Reading stderr to its end waits for the program to close it, which happens at the latest when
  // it exits.
  Poco::StreamCopier::copyToString(errStream, errors);
  const int exitCode = program.wait();

  EXPECT_EQ(listening, "") << "a second listener started";
  // Exit code 1 is the program's answer to a port that is taken.
  EXPECT_EQ(exitCode, 1);
  EXPECT_NE(errors.find("127.0.0.1:" + port), std::string::npos) << errors;
}

}  // namespace
