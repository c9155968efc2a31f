// dravink-init's settings file: the two readers over it, the settings record
// and the INI text made from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "init/ini_text.h"
#include "init/settings.h"
#include "init/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace dravink;
    if (size < 1) return 0;
    // The first byte says whether the file's size is known (it sizes the
    // whole-file buffer) and where the password comes from.
    const std::uint8_t mode = data[0];
    std::string contents(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t file_size = (mode & 1) ? contents.size() : 0;
    settings_file file(std::move(contents), file_size);
    settings s = settings_read(file);
    mqtt_password password;
    password.from_token = (mode & 2) != 0;
    password.text = password.from_token ? "SharedAccessSignature sr=x&sig=y\n" : "p\"a;s#s";
    static_cast<void>(ini_text(s, password, (mode & 4) != 0));
    static_cast<void>(settings_get_uint(file, "DRAVINK_MQTT_PORT"));
    return 0;
}
