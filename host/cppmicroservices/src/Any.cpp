#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/ServiceProperties.h>

#include <nlohmann/json.hpp>

namespace cppmicroservices {

namespace {

nlohmann::json toJson(const Any& value);

// The library's objects keep their keys sorted, so both kinds of map print
// in one order.
template <class Map>
nlohmann::json objectOf(const Map& map)
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& member : map) {
        object[member.first] = toJson(member.second);
    }
    return object;
}

// The JSON library prints numbers itself, with a "." in every locale.
nlohmann::json toJson(const Any& value)
{
    if (const auto* map = any_cast<AnyMap>(&value)) {
        return objectOf(*map);
    }
    if (const auto* properties = any_cast<ServiceProperties>(&value)) {
        return objectOf(*properties);
    }
    if (const auto* vector = any_cast<AnyVector>(&value)) {
        nlohmann::json array = nlohmann::json::array();
        for (const Any& element : *vector) {
            array.push_back(toJson(element));
        }
        return array;
    }
    if (const auto* text = any_cast<std::string>(&value)) {
        return *text;
    }
    if (const auto* flag = any_cast<bool>(&value)) {
        return *flag;
    }
    if (const auto* integer = any_cast<int>(&value)) {
        return *integer;
    }
    if (const auto* id = any_cast<unsigned long>(&value)) {
        return *id;
    }
    if (const auto* number = any_cast<double>(&value)) {
        return *number;
    }
    return nullptr;
}

}  // namespace

std::string Any::ToJSON() const { return toJson(*this).dump(); }

}  // namespace cppmicroservices
