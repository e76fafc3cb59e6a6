SELECT DATE(created_at) AS day, COUNT(event_id) AS events
FROM `acme-data.analytics.events`
GROUP BY day
