SELECT DATE_TRUNC(day, WEEK) AS week, SUM(events) AS events
FROM `acme-data.analytics.daily_events`
GROUP BY week
