#include "app/cmdline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <optional>
#include <system_error>
#include <variant>

#include "monitoring/listenaddress.h"
#include "monitoring/webaccess.h"
#include "publishing/mqttclient.h"

#ifndef KALORIX_VERSION
#define KALORIX_VERSION "0"
#endif

namespace {

// Where cfg.ini is without --config, as the help says it.
QString whereCfgIs(CfgLayout layout) {
  if (layout == CfgLayout::Folder) return QStringLiteral("Без него: cfg.ini в папке программы.");
  return QStringLiteral(
             "Без него: cfg.ini в папке программы, если он там есть, иначе "
             "$XDG_CONFIG_HOME/kalorix/cfg.ini (без XDG_CONFIG_HOME: "
             "~/.config/kalorix/cfg.ini); при первом запуске он создаётся копией "
             "$XDG_CONFIG_DIRS/kalorix/cfg.ini (обычно /etc/xdg/kalorix/cfg.ini) "
             "или ") +
         QLatin1String(kPackagedExample) + QLatin1Char('.');
}

// The file after --config checked against the working folder.
CfgArgCheck checkConfig(const QString& value, CfgLayout layout) {
  const std::string arg = QFile::encodeName(value).toStdString();
  const std::optional<std::filesystem::path> example =
      layout == CfgLayout::System ? std::optional<std::filesystem::path>(kPackagedExample)
                                  : std::nullopt;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (!ec || arg.empty() || arg.front() == '/')
    return checkConfigArg(arg, ec ? std::filesystem::path("/") : here, example);
  // A working folder that is gone: the name cannot be made absolute.
  CfgArgCheck check;
  check.path = arg;
  check.error = "Не удаётся открыть файл настроек " + arg + ": " + ec.message();
  return check;
}

// What --mqtt and --mqtt-config (relative to the working folder) ask for, or why not.
struct MqttCheck {
  std::optional<MqttUrl> broker;
  MqttConfig config;
  std::string error;
};

MqttCheck checkMqtt(const QString& url, const QString& configFile, bool configGiven) {
  MqttCheck check;
  // Before the file: its names are checked by the library.
  check.error = missingMqttLibrary();
  if (!check.error.empty()) return check;
  const auto broker = parseMqttUrl(url.toStdString());
  if (const auto* refusal = std::get_if<std::string>(&broker)) {
    check.error = *refusal;
    return check;
  }
  check.broker = std::get<MqttUrl>(broker);
  if (!configGiven) return check;
  const std::string arg = QFile::encodeName(configFile).toStdString();
  if (arg.empty()) {
    check.error = "Пустое имя файла после --mqtt-config";
    return check;
  }
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  const auto config =
      readMqttConfig(absoluteArg(arg, ec ? std::filesystem::path("/") : here), check.broker->tls);
  if (const auto* refusal = std::get_if<std::string>(&config))
    check.error = *refusal;
  else
    check.config = std::get<MqttConfig>(config);
  return check;
}

}  // namespace

CommandLineOutcome parseCommandLine(const QStringList& arguments, CfgLayout layout) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Kalorix: трёхканальный термометр и два датчика на джойстике 1."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption joystick(
      QStringLiteral("joystick"),
      QStringLiteral("Джойстик 1: устройство с этим GUID или с названием, которое начинается с "
                     "этого текста, без учёта регистра (без него: первое в списке); пока его "
                     "нет, Kalorix ждёт его."),
      QStringLiteral("текст"));
  const QCommandLineOption list(
      QStringLiteral("list-joysticks"),
      QStringLiteral("Показать джойстики (номер, GUID, название, узел устройства) и выйти."));
  const QCommandLineOption metrics(
      QStringLiteral("metrics"),
      QStringLiteral("Отдавать показания для Prometheus по HTTP (GET /metrics) на этом порту; "
                     "без адреса: только на 127.0.0.1 (этот компьютер), 0.0.0.0: на всех "
                     "адресах IPv4, [::]: на всех адресах IPv6 и IPv4 (двойной стек)."),
      QStringLiteral("[адрес:]порт"));
  const QCommandLineOption record(
      QStringLiteral("record"),
      QStringLiteral("Записывать показания в этот файл CSV с запуска (файл, который уже есть, "
                     "дописывается)."),
      QStringLiteral("файл"));
  const QCommandLineOption config(
      QStringLiteral("config"),
      QStringLiteral("Файл настроек этого прибора вместо cfg.ini (путь от текущей папки); "
                     "подпись каждого окна кончается его именем. ") +
          whereCfgIs(layout),
      QStringLiteral("файл"));
  const QCommandLineOption webConfig(
      QStringLiteral("web-config"),
      QStringLiteral("Файл веб-настроек для --metrics в формате экспортёров Prometheus "
                     "(--web.config.file): TLS, сертификаты клиентов, пароли, заголовки. "
                     "Перечитывается, когда меняется."),
      QStringLiteral("файл"));
  const QCommandLineOption mqtt(
      QStringLiteral("mqtt"),
      QStringLiteral("Публиковать показания брокеру MQTT (для Home Assistant, Node-RED): "
                     "mqtt://узел[:порт] (порт 1883) или mqtts://узел[:порт] (TLS, порт 8883). "
                     "Станция в темах: имя прибора (--config), иначе имя компьютера."),
      QStringLiteral("адрес"));
  const QCommandLineOption mqttConfig(
      QStringLiteral("mqtt-config"),
      QStringLiteral("Файл настроек MQTT (ключ=значение): user, password, ca_file, cert_file, "
                     "key_file, prefix (kalorix), interval (секунды, 1), retain (0 или 1). Файл "
                     "с паролем должны читать только вы (chmod 600)."),
      QStringLiteral("файл"));
  parser.addOption(joystick);
  parser.addOption(list);
  parser.addOption(metrics);
  parser.addOption(record);
  parser.addOption(config);
  parser.addOption(webConfig);
  parser.addOption(mqtt);
  parser.addOption(mqttConfig);

  CommandLineOutcome out;
  const bool parsed = parser.parse(arguments);
  if (parsed && (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))) {
    out.kind = CommandLineOutcome::Kind::Help;
    out.text = parser.helpText();
  } else if (parsed && parser.isSet(version)) {
    out.kind = CommandLineOutcome::Kind::Version;
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName()
                                                      : QStringLiteral("kalorix");
    out.text = name + QLatin1Char(' ') + QLatin1String(KALORIX_VERSION) + QLatin1Char('\n');
  } else if (parsed && parser.isSet(record) && parser.value(record).isEmpty()) {
    out.kind = CommandLineOutcome::Kind::Error;
    out.text = QStringLiteral("Пустое имя файла после --record\n") + parser.helpText();
  } else if (!parsed || !parser.positionalArguments().isEmpty()) {
    out.kind = CommandLineOutcome::Kind::Error;
    const QString error =
        parsed ? QStringLiteral("Лишний аргумент: ") + parser.positionalArguments().first()
               : parser.errorText();
    out.text = error + QLatin1Char('\n') + parser.helpText();
  } else if (const std::optional<ListenAddress> endpoint =
                 parser.isSet(metrics) ? parseListenAddress(parser.value(metrics))
                                       : ListenAddress{};
             !endpoint) {
    out.kind = CommandLineOutcome::Kind::Error;
    out.text = QStringLiteral("Неправильный адрес для --metrics: ") + parser.value(metrics) +
               QStringLiteral(" (нужен [адрес:]порт, порт от 1 до 65535)\n") + parser.helpText();
  } else if (parser.isSet(webConfig) && !parser.isSet(metrics)) {
    out.kind = CommandLineOutcome::Kind::Error;
    out.text =
        QStringLiteral("--web-config действует только вместе с --metrics\n") + parser.helpText();
  } else if (parser.isSet(mqttConfig) && !parser.isSet(mqtt)) {
    out.kind = CommandLineOutcome::Kind::Error;
    out.text = QStringLiteral("--mqtt-config задан без --mqtt\n") + parser.helpText();
  } else if (const MqttCheck publishing =
                 parser.isSet(mqtt) && !parser.isSet(list)
                     ? checkMqtt(parser.value(mqtt), parser.value(mqttConfig),
                                 parser.isSet(mqttConfig))
                     : MqttCheck{};
             !publishing.error.empty()) {
    out.kind = CommandLineOutcome::Kind::Error;
    out.text = QString::fromStdString(publishing.error) + QLatin1Char('\n') + parser.helpText();
  } else if (const CfgArgCheck check = parser.isSet(config) && !parser.isSet(list)
                                           ? checkConfig(parser.value(config), layout)
                                           : CfgArgCheck{};
             !check.ok()) {
    // The usage's style, as the other refusals.
    out.kind = CommandLineOutcome::Kind::Error;
    out.message = QString::fromStdString(check.error);
    out.text = out.message + QLatin1Char('\n') + parser.helpText();
    out.options.config = check.path;
  } else if (const std::string missing = parser.isSet(webConfig) && !parser.isSet(list)
                                             ? missingWebConfigLibrary()
                                             : std::string();
             !missing.empty()) {
    out.kind = CommandLineOutcome::Kind::Error;
    out.message = QString::fromStdString(missing);
    out.text = out.message + QLatin1Char('\n') + parser.helpText();
  } else if (std::string webError;
             parser.isSet(webConfig) && !parser.isSet(list) &&
             !(out.options.webAccess = loadWebAccess(
                   QFile::encodeName(parser.value(webConfig)).toStdString(), webError))) {
    out.kind = CommandLineOutcome::Kind::Error;
    out.message =
        QStringLiteral("Файл --web-config не принят: ") + QString::fromStdString(webError);
    out.text = out.message + QLatin1Char('\n') + parser.helpText();
  } else {
    out.options.webConfig = QFile::encodeName(parser.value(webConfig)).toStdString();
    out.options.config = check.path;
    out.options.joystick = parser.value(joystick).toStdString();
    out.options.listJoysticks = parser.isSet(list);
    out.options.metricsHost = endpoint->host.toStdString();
    out.options.metricsPort = endpoint->port;
    out.options.record = parser.value(record);
    out.options.mqtt = publishing.broker;
    out.options.mqttConfig = publishing.config;
  }
  return out;
}
